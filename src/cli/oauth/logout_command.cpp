/*
 * Revokes a handle's login at its provider and then deletes the local record. runLogout checks the
 * handle and insists on --yes before it touches the provider or the store. It then needs both a
 * provider object, found by providerFor, and the stored record, since the provider revokes from
 * that record. A failed revoke is reported as a warning and does not stop the deletion.
 */
#include "cli/oauth/logout_command.hpp"

#include <memory>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "util/quote.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kLogoutLong =
    "Revoke the handle's refresh token at the provider, then delete the local record.\n\n"
    "Revocation is global: cred.json is copied between machines, so revoking here\n"
    "kills this login on EVERY machine holding a copy. To remove it from this\n"
    "machine only, use: eqo forget <handle>";

// The provider configured for the label, else the unconfigured one of that
// name (enough to revoke).
Result<provider::ProviderPtr> providerFor(provider::Registry& providers, const Handle& handle) {
  // A label whose client setup is gone can still be logged out this way, through the provider
  // found by name alone.
  if (auto resolved = providers.resolve(handle.provider, handle.label)) return resolved;
  return providers.get(handle.provider);
}

}  // namespace

Result<> runLogout(const ContextPtr& context, const LogoutDeps& deps, const LogoutOptions& options,
                   const std::vector<std::string>& args) {
  // Names the members by position, so the names must follow the order in which LogoutDeps declares
  // them.
  auto& [providers, store, io] = deps;
  auto handle = parseHandle(args.at(0));
  if (!handle) return fail(userErr("{}", handle.error().message()));
  if (auto valid = provider::validateProvider(handle->provider, handle->label, &providers);
      !valid) {
    return fail(userErr("{}", valid.error().message()));
  }
  const std::string key = handle->str();
  // Without --yes the command explains the effect, points to forget and fails, with nothing
  // revoked or deleted.
  if (!options.yes) {
    io.err << "eqo logout REVOKES " << key << " at " << handle->provider
           << ": every machine using a copy of this login loses it.\n"
           << "To remove it from this machine only: eqo forget " << key << "\n";
    return fail(userErr("refusing to revoke without --yes"));
  }
  auto provider = providerFor(providers, *handle);
  if (!provider) return fail(userErr("{}", provider.error().message()));

  auto record = store.get(context, key);
  if (!record) {
    if (record.error().is(vault::kErrNotFound)) return fail(authErr("no account for {}", key));
    return fail(netErr("store get: {}", record.error().message()));
  }
  auto shared = std::make_shared<const vault::TokenRecord>(std::move(*record));
  // Revoking comes before the removal: if the process is stopped in between, the record is still
  // in the store and the command can be run again.
  if (auto revoked = (*provider)->logout(context, shared); !revoked) {
    io.err << "warning: provider revoke failed (" << singleLine(revoked.error().message())
           << "); local record removed\n";
  }
  if (auto removed = store.remove(context, key); !removed) {
    return fail(netErr("store delete: {}", removed.error().message()));
  }
  io.out << "Removed " << key << "\n";
  return {};
}

void addLogoutCommand(CommandTree& tree, LogoutDeps deps) {
  // Shared with the callback, because the parser sets the flag after this function has returned.
  auto options = std::make_shared<LogoutOptions>();
  CLI::App& command = tree.add(
      tree.root(), "logout <handle>",
      "Revoke the login at the provider (EVERY machine) and delete the local record. Needs --yes.",
      exactArgs(1), [deps, options](const ContextPtr& context, const Invocation& call) {
        return runLogout(context, deps, *options, call.args);
      });
  tree.setLongHelp(command, kLogoutLong);
  command.add_flag("--yes", options->yes, "confirm revoking the login everywhere");
  tree.setExamples(command, "  eqo logout google:old --yes\n");
}

}  // namespace eqo::cli
