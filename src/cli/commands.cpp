#include "cli/commands.hpp"

#include "cli/completion.hpp"
#include "cli/scopes_command.hpp"

namespace eqo::cli {

void addRootCommands(CommandTree& tree, Shared& shared) {
  addScopesCommand(tree, shared.providers, shared.io);
  addCompletionCommand(tree, shared.io);
}

}  // namespace eqo::cli
