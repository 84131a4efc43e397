#pragma once

#include "cli/shell/command_tree.hpp"
#include "cli/shell/shared.hpp"

namespace eqo::cli {

// Attaches every root command after `version` and `setup`, in registration
// order.
void addRootCommands(CommandTree& tree, Shared& shared);

}  // namespace eqo::cli
