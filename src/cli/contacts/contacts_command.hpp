#pragma once

#include "cli/command_tree.hpp"
#include "cli/shared.hpp"

namespace eqo::cli {

// `contacts refresh|resolve` and `find`.
void addContactsCommands(CommandTree& tree, Shared& shared);

}  // namespace eqo::cli
