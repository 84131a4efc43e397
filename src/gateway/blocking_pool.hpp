#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace eqo::gateway {

// A few threads for work that blocks (vault, one-shot tool runs). Results
// come back to the event loop; the loop keeps running until they have.
class BlockingPool {
 public:
  BlockingPool(boost::asio::io_context& loop, std::size_t threads) : loop_(loop), pool_(threads) {}
  ~BlockingPool() { join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on the pool, then `then(result)` on the loop.
  template <typename Work, typename Then>
  void run(Work work, Then then) {
    auto guard = boost::asio::make_work_guard(loop_);
    boost::asio::post(pool_, [this, work = std::move(work), then = std::move(then),
                              guard = std::move(guard)]() mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        boost::asio::post(loop_, [then = std::move(then)]() mutable { then(); });
      } else {
        auto result = work();
        boost::asio::post(loop_, [then = std::move(then), result = std::move(result)]() mutable {
          then(std::move(result));
        });
      }
      guard.reset();
    });
  }

  void join() { pool_.join(); }

 private:
  boost::asio::io_context& loop_;
  boost::asio::thread_pool pool_;
};

}  // namespace eqo::gateway
