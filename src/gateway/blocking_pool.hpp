#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "gateway/loop_result.hpp"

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
    boost::asio::post(pool_, resultToLoop(loop_, std::move(work), std::move(then)));
  }

  void join() { pool_.join(); }

 private:
  boost::asio::io_context& loop_;
  boost::asio::thread_pool pool_;
};

}  // namespace eqo::gateway
