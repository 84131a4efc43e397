#pragma once

#include "cli/shell/command_tree.hpp"
#include "provider/registry.hpp"

namespace eqo::cli {

// `scopes <provider>`: the scope aliases of a provider, as text or JSON.
void addScopesCommand(CommandTree& tree, provider::Registry& providers, Streams& io);

// The command's work, callable without the parser.
Result<> runScopes(provider::Registry& providers, Streams& io, const std::string& name, bool json);

}  // namespace eqo::cli
