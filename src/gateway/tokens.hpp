#pragma once

#include <cstddef>
#include <string>

#include "util/error.hpp"

namespace eqo::gateway {

// `count` secure random bytes as 2×count lower-case hex digits. Without a
// working random source the gateway cannot run: the process ends with a
// message naming the failure.
std::string randomHex(std::size_t count);

// The subscribe token and the group API's bearer token, in the
// configuration directory.
std::string tokenPath(const std::string& configDir);
std::string apiTokenPath(const std::string& configDir);

// The token the file holds (trimmed of white space), or a new one written
// there (mode 0600, directory 0700) when the file is missing or blank.
Result<std::string> loadOrCreateToken(const std::string& path);

}  // namespace eqo::gateway
