#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "provider/registry.hpp"

namespace eqo::cli {

struct ScopesDeps {
  provider::Registry& providers;
  Streams& io;
};

struct ScopesOptions {
  bool json = false;
};

// `scopes <provider>`: the scope aliases of a provider, as text or JSON.
Result<> runScopes(const ContextPtr& context, const ScopesDeps& deps, const ScopesOptions& options,
                   const std::vector<std::string>& args);

void addScopesCommand(CommandTree& tree, ScopesDeps deps);

}  // namespace eqo::cli
