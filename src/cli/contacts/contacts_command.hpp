#pragma once

#include "cli/shell/command_tree.hpp"
#include "cli/shell/shared.hpp"

namespace eqo::cli {

// `contacts refresh|resolve` and `find`.
void addContactsCommands(CommandTree& tree, Shared& shared);

}  // namespace eqo::cli
