#pragma once

#include "util/error.hpp"

namespace eqo::gateway {

// Raises this process's soft limit of open files (RLIMIT_NOFILE) to its hard
// limit, so that the gateway's connections are bounded by its own connection
// limit rather than by a default of 1024 descriptors.
Result<> raiseOpenFileLimit();

}  // namespace eqo::gateway
