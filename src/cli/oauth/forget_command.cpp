/*
 * Deletes the stored record of one handle and reports it, without contacting the provider.
 */
#include "cli/oauth/forget_command.hpp"

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"

namespace eqo::cli {

// The provider name is not checked against a registry, so a record can be removed for any handle
// that parses.
Result<> runForget(const ContextPtr& context, const ForgetDeps& deps, const ForgetOptions&,
                   const std::vector<std::string>& args) {
  auto handle = parseHandle(args.at(0));
  if (!handle) return fail(userErr("{}", handle.error().message()));
  const std::string key = handle->str();
  if (auto removed = deps.store.remove(context, key); !removed) {
    // A missing record is reported as an auth error, so it can be told apart from a store that
    // failed.
    if (removed.error().is(vault::kErrNotFound)) return fail(authErr("no account for {}", key));
    return fail(netErr("store delete: {}", removed.error().message()));
  }
  deps.io.out << "Forgot " << key << " on this machine (not revoked; other copies still work)\n";
  return {};
}

// The callback copies deps, whose members are references; the store and streams must outlive the
// command tree.
void addForgetCommand(CommandTree& tree, ForgetDeps deps) {
  CLI::App& command = tree.add(
      tree.root(), "forget <handle>",
      "Delete the local record for a handle. Never revokes; other machines keep the login.",
      exactArgs(1), [deps](const ContextPtr& context, const Invocation& call) {
        return runForget(context, deps, ForgetOptions{}, call.args);
      });
  tree.setExamples(command,
                   "  # this machine only; the login stays valid elsewhere\n"
                   "  eqo forget google:work\n");
}

}  // namespace eqo::cli
