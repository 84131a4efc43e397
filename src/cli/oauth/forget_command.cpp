#include "cli/oauth/forget_command.hpp"

#include "cli/shell/command_error.hpp"
#include "config/handle.hpp"

namespace eqo::cli {

Result<> runForget(const ContextPtr& context, vault::Store& store, Streams& io,
                   const std::string& handleText) {
  auto handle = parseHandle(handleText);
  if (!handle) return fail(userErr("{}", handle.error().message()));
  const std::string key = handle->str();
  if (auto removed = store.remove(context, key); !removed) {
    if (removed.error().is(vault::kErrNotFound)) return fail(authErr("no account for {}", key));
    return fail(netErr("store delete: {}", removed.error().message()));
  }
  io.out << "Forgot " << key << " on this machine (not revoked; other copies still work)\n";
  return {};
}

void addForgetCommand(CommandTree& tree, vault::Store& store, Streams& io) {
  CLI::App& command = tree.add(
      tree.root(), "forget <handle>",
      "Delete the local record for a handle. Never revokes; other machines keep the login.",
      exactArgs(1), [&store, &io](const ContextPtr& context, const Invocation& call) {
        return runForget(context, store, io, call.args[0]);
      });
  tree.setExamples(command,
                   "  # this machine only; the login stays valid elsewhere\n"
                   "  eqo forget google:work\n");
}

}  // namespace eqo::cli
