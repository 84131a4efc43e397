#pragma once

#include <map>
#include <ostream>
#include <string>

#include "setup/emitter.hpp"
#include "setup/machine.hpp"
#include "setup/state.hpp"
#include "setup/tools.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::setup {

// Failures of the program's own files (state, configuration): the command
// reports these with the storage exit status.
inline constexpr Sentinel kErrStorage{"setup: storage failure"};

// The step ID under which a failed final write of the client is reported.
inline constexpr const char* kPersistStep = "persist_config";

// One invocation of the step path.
struct Request {
  std::string provider;  // "google" or "ms"
  std::string label;     // explicit (--label) or derived from the account
  bool explicitLabel = false;
  bool json = false;
  bool resume = false;
  std::string onlyStep;
  std::string reuseLabel;                     // Google: the configured label whose client is reused
  std::map<std::string, std::string> inputs;  // non-empty option values only
};

// The command line that continues a setup:
// "eqo setup google --resume --json --account=<a>". Words holding characters
// a POSIX shell would interpret are single-quoted.
std::string buildResumeCmd(const Request& request);

// The lines `--status` prints for a saved state.
std::string statusReport(const State& state, const std::string& path);

// Writes the client the completed steps produced into the configuration
// file under the label, holding the configuration's update lock.
Result<> persistFinalConfig(const ContextPtr& context, const std::string& provider,
                            const std::string& label, const State& state,
                            const std::string& configPath);

struct DriverDeps {
  const StateFiles& files;
  Tools& tools;
  const Machine& machine;
  std::string configPath;
  std::ostream& out;
  std::ostream& err;
};

// Runs a provider's flow for one label as far as it goes. A suspended run is
// success. The client is written to the configuration before `completed` is
// reported; a failed write is reported as a failed step and an error marked
// kErrStorage. Errors of the state file are marked kErrStorage too.
Result<> runSteps(const ContextPtr& context, const Request& request, const DriverDeps& deps);

}  // namespace eqo::setup
