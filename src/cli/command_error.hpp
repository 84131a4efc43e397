#pragma once

#include <string>

#include <fmt/format.h>

#include "config/config.hpp"
#include "util/error.hpp"

namespace eqo::cli {

// Exit statuses.
inline constexpr int kExitOK = 0;
inline constexpr int kExitUser = 1;
inline constexpr int kExitAuth = 2;
inline constexpr int kExitNetwork = 3;
inline constexpr int kExitThrottled = 4;
inline constexpr int kExitServer = 5;

// A command error: its message alone is printed and `code` becomes the exit
// status.
inline Error commandError(int code, std::string message) {
  return Error::exit(code, std::move(message));
}

template <typename... Args>
Error userErr(fmt::format_string<Args...> format, Args&&... args) {
  return commandError(kExitUser, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error authErr(fmt::format_string<Args...> format, Args&&... args) {
  return commandError(kExitAuth, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error netErr(fmt::format_string<Args...> format, Args&&... args) {
  return commandError(kExitNetwork, fmt::format(format, std::forward<Args>(args)...));
}

// Loads the configuration; a missing file is an empty configuration, any
// other failure a user error with the failure's text.
Result<config::Config> loadConfigTolerant(const std::string& path);

}  // namespace eqo::cli
