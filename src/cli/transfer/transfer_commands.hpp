#pragma once

#include "cli/core/command_tree.hpp"
#include "cli/transfer/transfer_deps.hpp"

namespace eqo::cli {

void addExportCommand(CommandTree& tree, const TransferDeps& deps);
void addImportCommand(CommandTree& tree, const TransferDeps& deps);
void addPushCommand(CommandTree& tree, const TransferDeps& deps);
void addPullCommand(CommandTree& tree, const TransferDeps& deps);

// export, import, push and pull.
void addTransferCommands(CommandTree& tree, const TransferDeps& deps);

}  // namespace eqo::cli
