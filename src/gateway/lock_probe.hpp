#pragma once

#include <functional>
#include <string>

#include "proc/runner.hpp"
#include "util/context.hpp"

namespace eqo::gateway {

// Who holds an account's store: a process id, −1 when held by an unnamed
// process, 0 when nobody does (or when that cannot be told). Blocking.
using LockOwnerFn = std::function<int(const ContextPtr&, const std::string& account)>;

// Asks `wacli doctor` within 15 s.
LockOwnerFn wacliLockOwner(proc::Runner& runner, std::string wacli);

}  // namespace eqo::gateway
