/*
 * Packs the shared objects into one TransferDeps and registers the four transfer commands with it.
 * shared.runner must already be set, because it is dereferenced here.
 */
#include "cli/transfer/transfer_commands.hpp"

#include <memory>

namespace eqo::cli {

void addTransferCommands(CommandTree& tree, Shared& shared) {
  // Stays empty without a configuration directory; plain joining would give "/contacts.json" in
  // the filesystem root.
  std::string contactsPath = shared.configDir.empty() ? "" : shared.configDir + "/contacts.json";
  TransferDeps deps{shared.env,     shared.io,         shared.store, shared.clock,
                    *shared.runner, shared.configPath, contactsPath, transfer::openTerminalInput};
  addExportCommand(tree, deps);
  addImportCommand(tree, deps);
  addPushCommand(tree, deps);
  addPullCommand(tree, deps);
}

}  // namespace eqo::cli
