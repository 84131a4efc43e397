/*
 * Supplies what push and pull have in common: their flags, the command words for each side of a
 * transfer, and the mapping of failures to exit classes. Command words are pieces of shell text,
 * so resolved local paths are quoted while the remote command stays as typed.
 */
#include "cli/transfer/ship_options.hpp"

#include "cli/core/command_error.hpp"
#include "cli/transfer/bundle_steps.hpp"
#include "identity/resolver.hpp"
#include "transfer/errors.hpp"
#include "util/shell_quote.hpp"
#include "util/trim.hpp"

namespace eqo::cli {
namespace {

// A resolved path is quoted so that blanks in it don't split the word; the fallback name is left
// bare for a lookup through PATH.
std::string localTool(const identity::PathResolver& resolver, std::string_view name) {
  auto tool = resolver.resolve(name);
  if (!tool || tool->path.empty()) return std::string(name);
  return shellQuote(tool->path);
}

}  // namespace

std::string ShipOptions::remoteCommand() const {
  // With no prefix the sum is ` ~/.local/bin/eqo`, and trimming drops the leading blank. A prefix
  // of `wrap --` gives `wrap -- ~/.local/bin/eqo`.
  return std::string(trimSpace(remotePrefix + " " + remoteEqo));
}

void addShipFlags(CLI::App& command, ShipOptions& options, const std::string& rebindHelp) {
  addSelectionFlags(command, options.selection);
  command.add_option("--remote-eqo", options.remoteEqo, "eqo binary on the remote")
      ->type_name("PATH");
  command
      .add_option("--remote-prefix", options.remotePrefix,
                  "command prefix on the remote (e.g. a secret tool's run command that "
                  "supplies EQO_MASTER_KEY)")
      ->type_name("COMMAND");
  command.add_flag("--rebind", options.rebind, rebindHelp);
  // One argument holds the whole list: `--profiles whatsapp:biz,github:me laptop` gives two
  // profiles. Refusing extra arguments leaves `laptop` to be the host instead of a third profile.
  command
      .add_option("--profiles", options.profiles,
                  "also move tool-owned profiles: whatsapp:biz,github:me or 'all' (browser "
                  "profiles: use tabwright) (WhatsApp is MOVED, not copied)")
      ->type_name("PROFILES")
      ->delimiter(',')
      ->allow_extra_args(false);
}

transfer::ProfileSide localProfileSide(const Environment& env) {
  identity::PathResolver resolver(env, identity::toolsDir(env));
  return transfer::ProfileSide{transfer::Side{}, localEqoWord(), localTool(resolver, "wacli"),
                               localTool(resolver, "gh")};
}

transfer::ProfileSide remoteProfileSide(const std::string& host, const ShipOptions& options) {
  return transfer::ProfileSide{transfer::Side{host}, options.remoteCommand(), "wacli", "gh"};
}

// An error that matches neither of the two kinds counts as a user error. The message is passed on
// unchanged in each case.
Error shipError(const Error& error) {
  if (error.is(transfer::kErrRemote)) return commandError(FailureClass::Network, error.message());
  if (error.is(transfer::kErrNotHealthy)) return commandError(FailureClass::Auth, error.message());
  return commandError(FailureClass::User, error.message());
}

}  // namespace eqo::cli
