#pragma once

#include "cli/shell/command_tree.hpp"
#include "provider/registry.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

// `logout <handle> --yes`: revokes the login at the provider (every machine
// holding a copy loses it), then deletes the local record.
Result<> runLogout(const ContextPtr& context, provider::Registry& providers, vault::Store& store,
                   Streams& io, const std::string& handleText, bool yes);

void addLogoutCommand(CommandTree& tree, provider::Registry& providers, vault::Store& store,
                      Streams& io);

}  // namespace eqo::cli
