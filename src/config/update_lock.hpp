#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/file_lock.hpp"

namespace eqo::config {

// The exclusive lock on <path>.lock that every writer of the configuration
// file holds from its `load` to its `save`, so that concurrent changes never
// lose each other. Waits as long as `context` allows: "config: waiting for
// the configuration lock: …"; other failures read "config: lock <lock
// path>: …".
Result<FileLock> lockForUpdate(const ContextPtr& context, const std::string& path);

}  // namespace eqo::config
