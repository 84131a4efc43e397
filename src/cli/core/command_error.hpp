#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/failure_class.hpp"
#include "config/config.hpp"
#include "util/error.hpp"

namespace eqo::cli {

inline constexpr int kExitOK = 0;

// The one place where a failure class becomes an exit status: 1 user,
// 2 authentication, 3 network or storage, 4 throttled, 5 server.
int exitStatus(FailureClass failureClass);

// The exit status for any error: its command error's class, else 1.
int exitStatus(const Error& error);

// A command error: its message alone is printed and its class becomes the
// exit status.
inline Error commandError(FailureClass failureClass, std::string message) {
  return classifiedError(failureClass, std::move(message));
}
// The same with the class named at the end: "<message> (<class suffix>)".
Error suffixedError(FailureClass failureClass, std::string_view message);

template <typename... Args>
Error userErr(fmt::format_string<Args...> format, Args&&... args) {
  return commandError(FailureClass::User, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error authErr(fmt::format_string<Args...> format, Args&&... args) {
  return commandError(FailureClass::Auth, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error netErr(fmt::format_string<Args...> format, Args&&... args) {
  return commandError(FailureClass::Network, fmt::format(format, std::forward<Args>(args)...));
}

// Loads the configuration; a missing file is an empty configuration, any
// other failure a user error with the failure's text.
Result<config::Config> loadConfigTolerant(const std::string& path);

}  // namespace eqo::cli
