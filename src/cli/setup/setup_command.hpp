#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "proc/runner.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

struct SetupDeps {
  const Environment& env;
  const Clock& clock;
  Streams& io;
  std::string configPath;
  proc::Runner& runner;  // runs gcloud and az
};

// The flags of `eqo setup` and its subcommands, which all declare them.
struct SetupOptions {
  bool json = false;
  bool resume = false;
  bool status = false;
  bool resetState = false;
  std::string step;
  std::string label;
  std::string account;
  std::string projectId;
  std::string clientSecretFile;
  std::string appId;
  std::string reuseConfirm;
  std::string reuse;
  bool reset = false;
  bool reconfigure = false;

  bool stepPath() const {
    return json || resume || status || resetState || !step.empty() || !label.empty();
  }
};

// `eqo setup`: the retired interactive path (an optional wipe of the
// configuration after confirmation); flags of the step path ask for a
// provider.
Result<> runSetup(const ContextPtr& context, const SetupDeps& deps, const SetupOptions& options,
                  const std::vector<std::string>& args);

// `eqo setup google` and `eqo setup ms|microsoft`: the resumable step path
// for one label, or the retired path when no step-path flag is given.
Result<> runSetupGoogle(const ContextPtr& context, const SetupDeps& deps,
                        const SetupOptions& options, const std::vector<std::string>& args);
Result<> runSetupMicrosoft(const ContextPtr& context, const SetupDeps& deps,
                           const SetupOptions& options, const std::vector<std::string>& args);

void addSetupCommand(CommandTree& tree, SetupDeps deps);

}  // namespace eqo::cli
