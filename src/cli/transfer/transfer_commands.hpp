#pragma once

#include "cli/shell/command_tree.hpp"
#include "cli/shell/shared.hpp"
#include "cli/transfer/transfer_deps.hpp"

namespace eqo::cli {

void addExportCommand(CommandTree& tree, const TransferDeps& deps);
void addImportCommand(CommandTree& tree, const TransferDeps& deps);
void addPushCommand(CommandTree& tree, const TransferDeps& deps);
void addPullCommand(CommandTree& tree, const TransferDeps& deps);

// export, import, push and pull, wired to the shared objects.
void addTransferCommands(CommandTree& tree, Shared& shared);

}  // namespace eqo::cli
