#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "cli/transfer/ship_options.hpp"
#include "cli/transfer/transfer_deps.hpp"
#include "transfer/filter.hpp"

namespace eqo::cli {

// export's flags choose what goes into the bundle.
using ExportOptions = transfer::Selection;

struct ImportOptions {
  bool rebind = false;
  bool passphraseStdin = false;
  bool json = false;
};

// args: the bundle file, or - for standard output.
Result<> runExport(const ContextPtr& context, const TransferDeps& deps,
                   const ExportOptions& options, const std::vector<std::string>& args);
// args: the bundle file, or - for standard input.
Result<> runImport(const ContextPtr& context, const TransferDeps& deps,
                   const ImportOptions& options, const std::vector<std::string>& args);
// args: the ssh host.
Result<> runPush(const ContextPtr& context, const TransferDeps& deps, const ShipOptions& options,
                 const std::vector<std::string>& args);
Result<> runPull(const ContextPtr& context, const TransferDeps& deps, const ShipOptions& options,
                 const std::vector<std::string>& args);

void addExportCommand(CommandTree& tree, const TransferDeps& deps);
void addImportCommand(CommandTree& tree, const TransferDeps& deps);
void addPushCommand(CommandTree& tree, const TransferDeps& deps);
void addPullCommand(CommandTree& tree, const TransferDeps& deps);

// export, import, push and pull.
void addTransferCommands(CommandTree& tree, const TransferDeps& deps);

}  // namespace eqo::cli
