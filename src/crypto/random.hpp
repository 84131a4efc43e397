#pragma once

#include <cstddef>
#include <string>

#include "util/error.hpp"

namespace eqo::crypto {

// `count` bytes from the operating system's secure random source.
Result<std::string> randomBytes(std::size_t count);

}  // namespace eqo::crypto
