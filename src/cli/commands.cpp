#include "cli/commands.hpp"

#include "cli/completion.hpp"

namespace eqo::cli {

void addRootCommands(CommandTree& tree, Shared& shared) {
  addCompletionCommand(tree, shared.io);
}

}  // namespace eqo::cli
