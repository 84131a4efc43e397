#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "cli/transfer/transfer_deps.hpp"
#include "transfer/bundle.hpp"
#include "transfer/filter.hpp"

namespace eqo::cli {

// --only, --exclude, --no-github and --no-contacts on `command`.
void addSelectionFlags(CLI::App& command, transfer::Selection& selection);

// The local bundle, narrowed by the selection: "config: …" (1), the store
// failure (3) or the selection error (1).
struct SelectedBundle {
  transfer::Bundle bundle;
  std::vector<std::string> handles;
};
Result<SelectedBundle> collectSelected(const ContextPtr& context, const TransferDeps& deps,
                                       const transfer::Selection& selection);

// This executable's path in single quotes, or the bare word `eqo`.
std::string localEqoWord();

}  // namespace eqo::cli
