/*
 * Registers export, import, push and pull on the command tree, in that order.
 */
#include "cli/transfer/transfer_commands.hpp"

namespace eqo::cli {

void addTransferCommands(CommandTree& tree, const TransferDeps& deps) {
  addExportCommand(tree, deps);
  addImportCommand(tree, deps);
  addPushCommand(tree, deps);
  addPullCommand(tree, deps);
}

}  // namespace eqo::cli
