#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace eqo::gateway {

// A task for another thread: it runs `work` there and hands the result to
// `then(result)` (or `then()`) on the event loop, which keeps running until
// it has.
template <typename Work, typename Then>
auto resultToLoop(boost::asio::io_context& loop, Work work, Then then) {
  return [&loop, work = std::move(work), then = std::move(then),
          guard = boost::asio::make_work_guard(loop)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      boost::asio::post(loop, [then = std::move(then)]() mutable { then(); });
    } else {
      auto result = work();
      boost::asio::post(loop, [then = std::move(then), result = std::move(result)]() mutable {
        then(std::move(result));
      });
    }
    guard.reset();
  };
}

}  // namespace eqo::gateway
