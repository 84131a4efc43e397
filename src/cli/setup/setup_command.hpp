#pragma once

#include <string>

#include "cli/shell/command_tree.hpp"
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

// `eqo setup`, `eqo setup google`, `eqo setup ms|microsoft`.
void addSetupCommand(CommandTree& tree, SetupDeps deps);

}  // namespace eqo::cli
