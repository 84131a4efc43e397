#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace eqo {

// A condition that callers branch on. Identity is the object's address, so
// declare each one once (`inline constexpr Sentinel kErrFoo{"foo"};`).
struct Sentinel {
  std::string_view text;
};

// An error value: a message, an optional cause and an optional sentinel.
// Sentinels stay visible through any amount of wrapping.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that is the sentinel itself; its message is the sentinel's text.
  Error(const Sentinel& sentinel)  // NOLINT(google-explicit-constructor)
      : message_(sentinel.text), sentinel_(&sentinel) {}

  // "prefix: <cause message>", keeping the cause recognisable.
  static Error wrap(std::string_view prefix, Error cause) {
    std::string message = fmt::format("{}: {}", prefix, cause.message());
    return withCause(std::move(message), std::move(cause));
  }
  // A whole message chosen by the caller, with `cause` behind it.
  static Error withCause(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // Marks this error as an instance of `sentinel` while keeping its message.
  Error&& mark(const Sentinel& sentinel) && {
    sentinel_ = &sentinel;
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  const Sentinel* sentinel() const { return sentinel_; }

  bool is(const Sentinel& sentinel) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->sentinel_ == &sentinel) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  const Sentinel* sentinel_ = nullptr;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "<formatted prefix>: <cause>", the cause kept.
template <typename... Args>
Error wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::wrap(fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

}  // namespace eqo

// Propagates the error of a Result expression, yielding its value otherwise.
// Uses a statement expression (GNU C++), which g++ and clang both accept.
#define EQO_TRY(expr)                                                                 \
  ({                                                                                  \
    auto&& eqo_try_result_ = (expr);                                                  \
    if (!eqo_try_result_) return std::unexpected(std::move(eqo_try_result_).error()); \
    std::move(eqo_try_result_).value();                                               \
  })

// Propagates the error of a Result<void> expression.
#define EQO_CHECK(expr)                                             \
  do {                                                              \
    if (auto eqo_check_result_ = (expr); !eqo_check_result_)        \
      return std::unexpected(std::move(eqo_check_result_).error()); \
  } while (0)
