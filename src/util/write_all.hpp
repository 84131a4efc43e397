#pragma once

#include <string_view>

#include "util/error.hpp"

namespace eqo {

// Writes all of `data` to `fd`, again after a signal interrupts and after a
// short write. The error is the bare errno text (see errnoError); callers
// name what they were writing.
Result<> writeAll(int fd, std::string_view data);

}  // namespace eqo
