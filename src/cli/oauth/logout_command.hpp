#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "provider/registry.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

struct LogoutDeps {
  provider::Registry& providers;
  vault::Store& store;
  Streams& io;
};

struct LogoutOptions {
  bool yes = false;
};

// `logout <handle> --yes`: revokes the login at the provider (every machine
// holding a copy loses it), then deletes the local record.
Result<> runLogout(const ContextPtr& context, const LogoutDeps& deps, const LogoutOptions& options,
                   const std::vector<std::string>& args);

void addLogoutCommand(CommandTree& tree, LogoutDeps deps);

}  // namespace eqo::cli
