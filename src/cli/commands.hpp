#pragma once

#include "cli/core/command_tree.hpp"
#include "cli/core/shared.hpp"

namespace eqo::cli {

// Attaches every root command after `version` and `setup`, in registration
// order.
void addRootCommands(CommandTree& tree, Shared& shared);

}  // namespace eqo::cli
