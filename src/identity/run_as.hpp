#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "identity/registry.hpp"
#include "identity/whatsapp.hpp"
#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/environment.hpp"

namespace eqo::identity {

// Runs `words` as the identity `handle` (whatsapp:<label> runs read-only)
// and collects its output; on failure `out` holds what was collected before
// the error. The child's environment is the plan's over `baseEnv`.
proc::Completed runAs(const ContextPtr& context, const identity::Registry& registry,
                      proc::Runner& runner, const std::vector<std::string>& baseEnv,
                      const std::string& handle, const std::vector<std::string>& words);

// Whether the gateway (eqo serve) is running a syncer for `handle`.
using GatewaySyncing = std::function<bool(const ContextPtr&, const std::string& handle)>;

// What the catch-up needs besides the adapter.
struct CatchUpDeps {
  const Environment& env;         // EQO_NO_CATCHUP
  GatewaySyncing gatewaySyncing;  // none counts as no gateway
};

// Brings the label's store up to date with a short one-shot sync when
// neither eqo serve nor another process keeps it synced. Notices go to
// `notices`; it never fails and is bounded by 90 s.
void catchUp(const ContextPtr& context, identity::WhatsApp& adapter, const std::string& label,
             std::ostream& notices, const CatchUpDeps& deps);

// Whether a wacli command reads the store: its first non-flag word after
// word 0 names a reading group.
bool isWacliRead(const std::vector<std::string>& words);

}  // namespace eqo::identity
