#include "gateway/lock_probe.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace eqo::gateway {

namespace {
constexpr auto kProbeTimeout = std::chrono::seconds(15);
}

LockOwnerFn wacliLockOwner(proc::Runner& runner, std::string wacli) {
  return [&runner, wacli = std::move(wacli)](const ContextPtr& context,
                                             const std::string& account) {
    auto limited = Context::withTimeout(context, kProbeTimeout);
    auto done = runner.run(
        limited, proc::Command{.program = wacli,
                               .args = {"--json", "--read-only", "--account", account, "doctor"},
                               .dieWithParent = true});
    if (!done.ok()) return 0;
    auto doc = nlohmann::json::parse(done.out, nullptr, false);
    if (!doc.is_object() || !doc.contains("data") || !doc["data"].is_object()) return 0;
    const auto& data = doc["data"];
    auto held = data.find("lock_held");
    if (held == data.end() || !held->is_boolean() || !held->get<bool>()) return 0;
    auto pid = data.find("lock_owner_pid");
    int owner = pid != data.end() && pid->is_number_integer() ? pid->get<int>() : 0;
    return owner == 0 ? -1 : owner;
  };
}

}  // namespace eqo::gateway
