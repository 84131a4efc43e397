#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

struct ForgetDeps {
  vault::Store& store;
  Streams& io;
};

struct ForgetOptions {};

// `forget <handle>`: deletes the local record only; never revokes.
Result<> runForget(const ContextPtr& context, const ForgetDeps& deps, const ForgetOptions& options,
                   const std::vector<std::string>& args);

void addForgetCommand(CommandTree& tree, ForgetDeps deps);

}  // namespace eqo::cli
