/*
 * Builds a function that runs wacli's doctor command and reduces its output to one integer.
 */
#include "gateway/lock_probe.hpp"

#include <chrono>

#include "wacli/doctor.hpp"

namespace eqo::gateway {

namespace {
constexpr auto kProbeTimeout = std::chrono::seconds(15);
}

LockOwnerFn wacliLockOwner(proc::Runner& runner, std::string wacli) {
  // The runner is captured by reference, so it must outlive the returned function.
  return [&runner, wacli = std::move(wacli)](const ContextPtr& context,
                                             const std::string& account) {
    auto limited = Context::withTimeout(context, kProbeTimeout);
    auto done = runner.run(
        limited, proc::Command{.program = wacli,
                               .args = {"--json", "--read-only", "--account", account, "doctor"},
                               .dieWithParent = true});
    if (!done.ok()) return 0;
    wacli::StoreLock lock = wacli::decodeStoreLock(done.out);
    if (!lock.held) return 0;
    // Zero already means not held, so a held lock without a process id becomes -1.
    return lock.ownerPid == 0 ? -1 : lock.ownerPid;
  };
}

}  // namespace eqo::gateway
