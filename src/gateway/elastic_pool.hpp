#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "gateway/loop_result.hpp"

namespace eqo::gateway {

// Threads for work that may block for minutes (a URL fetch, a wacli call).
// A task never waits behind another while fewer than `maxThreads` run: the
// pool starts a thread whenever none is idle, up to that bound, and only
// beyond it are tasks queued. Results come back to the event loop.
class ElasticPool {
 public:
  ElasticPool(boost::asio::io_context& loop, std::size_t maxThreads)
      : loop_(loop), maxThreads_(maxThreads) {}
  ~ElasticPool() { join(); }
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs `work` on a pool thread, then `then(result)` on the loop.
  template <typename Work, typename Then>
  void run(Work work, Then then) {
    post(resultToLoop(loop_, std::move(work), std::move(then)));
  }

  // Lets the queued tasks run, then ends every thread.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    if (idle_ > 0) {
      --idle_;  // that thread is spoken for
      wake_.notify_one();
    } else if (threads_.size() < maxThreads_ && !stopping_) {
      threads_.emplace_back([this] { work(); });
    }
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (tasks_.empty()) {
        if (stopping_) return;
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  boost::asio::io_context& loop_;
  const std::size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace eqo::gateway
