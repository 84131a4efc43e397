#pragma once

#include "cli/shell/command_tree.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

// `forget <handle>`: deletes the local record only; never revokes.
Result<> runForget(const ContextPtr& context, vault::Store& store, Streams& io,
                   const std::string& handleText);

void addForgetCommand(CommandTree& tree, vault::Store& store, Streams& io);

}  // namespace eqo::cli
