#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "cli/oauth/login_command.hpp"
#include "identity/registry.hpp"
#include "proc/runner.hpp"

namespace eqo::cli {

struct RepairOptions {
  bool yes = false;
  std::string via = "whatsapp:biz";
  std::string phone;
  LoginOptions signIn;  // --no-browser and --port of an OAuth re-consent
};

struct RepairDeps {
  LoginDeps login;  // OAuth handles are re-consented through login --force
  identity::Registry& identities;
  proc::Runner& runner;
};

// `repair <handle>`: shows (or, with --yes, performs) what brings a broken
// handle back. Failures end in their class: "(user error)" and so on.
Result<> runRepair(const ContextPtr& context, const RepairDeps& deps, const RepairOptions& options,
                   const std::vector<std::string>& args);

void addRepairCommand(CommandTree& tree, RepairDeps deps);

}  // namespace eqo::cli
