#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "identity/registry.hpp"
#include "identity/run_as.hpp"
#include "proc/replacer.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

// addWithCommand stores this struct for later calls, so the objects behind its references must
// outlive the command tree.
struct WithDeps {
  const identity::Registry& identities;
  Streams& io;
  proc::Replacer& replacer;
  // The environment the child starts from.
  std::function<std::vector<std::string>()> environ;
  identity::CatchUpDeps catchUp;
};

struct WithOptions {
  bool dryRun = false;
  bool json = false;
  bool readOnly = false;
};

// `eqo with <handle> -- <command…>`.
Result<> runWith(const ContextPtr& context, const WithDeps& deps, const WithOptions& options,
                 const Invocation& invocation);

void addWithCommand(CommandTree& tree, WithDeps deps);

}  // namespace eqo::cli
