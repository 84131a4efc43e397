#pragma once

#include <set>
#include <string>
#include <vector>

#include "identity/registry.hpp"
#include "identity/run_as.hpp"
#include "proc/runner.hpp"

namespace eqo::whatsapp {

// Runs wacli as a WhatsApp identity for the client's local mode. Reads go
// through the read-only plan after the catch-up sync (once per label and
// process); writes through the plain plan. The child's environment is the
// plan's over `baseEnv`.
class WacliRunner {
 public:
  WacliRunner(const identity::Registry& identities, proc::Runner& runner,
              std::vector<std::string> baseEnv, identity::CatchUpDeps catchUp)
      : identities_(identities), runner_(runner), baseEnv_(std::move(baseEnv)), catchUp_(catchUp) {}

  proc::Completed operator()(const ContextPtr& context, const std::string& handle,
                             const std::vector<std::string>& args, bool readOnly);

 private:
  void catchUpOnce(const ContextPtr& context, const std::string& handle);
  proc::Completed write(const ContextPtr& context, const std::string& handle,
                        const std::vector<std::string>& args);

  const identity::Registry& identities_;
  proc::Runner& runner_;
  std::vector<std::string> baseEnv_;
  identity::CatchUpDeps catchUp_;
  std::set<std::string> caughtUp_;
};

}  // namespace eqo::whatsapp
