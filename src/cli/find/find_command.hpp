#pragma once

#include "cli/shell/command_tree.hpp"
#include "cli/shell/shared.hpp"

namespace eqo::cli {

// `find "<query>"`: every account searched at once, merged newest first.
void addFindCommand(CommandTree& tree, Shared& shared);

}  // namespace eqo::cli
