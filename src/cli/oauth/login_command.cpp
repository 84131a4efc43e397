/*
 * Gets an access token for a handle and prints it on the output stream, while notices and warnings
 * go to the error stream. runLogin first offers the handle to the identity tools, then checks
 * provider and flags, and tries to refresh a stored login before it starts a new sign-in. A new
 * sign-in runs through checkVaultKey, the provider's login, checkBinding and the store's put, in
 * that order, so the token is printed only once its record is stored. With interaction switched
 * off, the command ends before the sign-in part.
 */
#include "cli/oauth/login_command.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "cli/core/flag_values.hpp"
#include "oauth/token_endpoint.hpp"
#include "provider/same_account.hpp"
#include "util/casefold.hpp"
#include "util/quote.hpp"
#include "vault/store.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kLoginLong =
    "Authenticate and print an access token for provider:label (google, ms),\n"
    "or run the owning tool's pairing flow for an external identity (whatsapp, github).\n\n"
    "One verb for both. eqo owns the OAuth credential and stores it; for an external\n"
    "identity it stores nothing and simply execs the tool that does own it, so the QR\n"
    "or browser prompt reaches you directly.";

// The highest port that fits in 16 bits.
constexpr int kMaxPort = 65535;

// Turns a missing client for this label into an error that names the setup command for exactly
// that label. Other failures keep the registry's message; both count as user errors.
Result<provider::ProviderPtr> resolveForLogin(provider::Registry& providers, const Handle& handle) {
  auto resolved = providers.resolve(handle.provider, handle.label);
  if (resolved) return resolved;
  if (resolved.error().is(provider::kErrNotConfiguredForLabel)) {
    return fail(userErr("no OAuth client configured for {}. Run: eqo setup {} --label {}",
                        handle.str(), handle.provider, handle.label));
  }
  return fail(userErr("{}", resolved.error().message()));
}

// Shared answer for each case where only a person could go on: an identity pairing, a rejected
// grant, or no stored login to reuse while interaction is off.
Error noUsableLogin(const Handle& handle) {
  return authErr("no usable login for {}: run eqo login {} in a terminal", handle.str(),
                 handle.str());
}

// Some(result) when a stored login settled the command; nullopt to sign in.
std::optional<Result<>> reuseStoredLogin(const ContextPtr& context, const LoginDeps& deps,
                                         provider::Provider& provider, const Handle& handle,
                                         bool noInteraction) {
  auto stored = deps.store.get(context, handle.str());
  if (!stored) {
    // Only a missing record leads on to a sign-in. Any other store failure ends the command, since
    // a store that can't be read is no proof that the handle has no login.
    if (stored.error().is(vault::kErrNotFound)) return std::nullopt;
    return fail(netErr("store get: {}", stored.error().message()));
  }
  // The refresh takes the record as a shared pointer to const, so it is moved into one instead of
  // being copied.
  auto record = std::make_shared<const vault::TokenRecord>(std::move(*stored));
  auto refreshed = deps.tokens.refresh(context, provider, record, false);
  if (!refreshed) {
    // Tested before the invalid-grant case, because without interaction the advice to run login
    // with --force would be of no use to the caller.
    if (noInteraction && refreshed.error().is(oauth::kErrGrantRejected)) {
      return fail(noUsableLogin(handle));
    }
    if (refreshed.error().is(oauth::kErrInvalidGrant)) {
      return fail(authErr("token refresh failed: refresh token expired. Run: eqo login {} --force",
                          handle.str()));
    }
    return fail(netErr("token refresh: {}", refreshed.error().message()));
  }
  // The new token is already in memory and usable, so a failure to save it is a warning and the
  // command still succeeds.
  if (refreshed->persistError) {
    deps.io.err << "warning: failed to persist refreshed token: "
                << singleLine(refreshed->persistError->message()) << "\n";
  }
  // Nothing but the token goes to the output stream, so a script can capture it directly.
  deps.io.out << refreshed->grant.accessToken << "\n";
  // The type must be spelled out. A bare {} would build an empty optional, which tells runLogin
  // that nothing was settled and would start a sign-in after the token was printed.
  return Result<>{};
}

// Keeps a handle from moving to another account unnoticed, for example when the wrong account was
// picked in the browser. It passes when no record is there to compare with, when rebind is set, or
// when sameAccount accepts both subjects. It has to run before the put, which would replace the
// subject it compares against.
Result<> checkBinding(const ContextPtr& context, const LoginDeps& deps, const Handle& handle,
                      const vault::TokenRecord& fresh, bool rebind) {
  auto stored = deps.store.get(context, handle.str());
  if (!stored || rebind || provider::sameAccount(stored->subject, fresh.subject)) return {};
  return fail(authErr(
      "{} is bound to {}, but the browser signed in as {}. Nothing was stored. Sign in again and "
      "pick {}, or run with --rebind to move this handle to {}",
      handle.str(), singleLine(stored->subject), singleLine(fresh.subject),
      singleLine(stored->subject), singleLine(fresh.subject)));
}

// Rejects flag combinations before any sign-in work. For ports, -1 and 65536 fail, while 0 passes
// and leaves the choice to the operating system. The range is tested here as well as in the parser
// because runLogin can be called with options that were not parsed from a command line.
Result<> checkSignInFlags(const Handle& handle, const LoginOptions& options) {
  if (options.port < 0 || options.port > kMaxPort) {
    return fail(userErr("--port must be between 1 and {}", kMaxPort));
  }
  if (!options.deviceCode) return {};
  if (handle.provider != "ms") {
    return fail(userErr(
        "--device-code is only valid for the ms provider: Google's device flow does not allow "
        "the scopes eqo signs in with (Gmail, Drive, Calendar and more). Without a browser on "
        "this machine use: eqo login {} --no-browser",
        handle.str()));
  }
  // 0 doubles as the default, so an explicit --port 0 can't be told from no flag and is accepted
  // here.
  if (options.port != 0) {
    return fail(userErr("--port has no use with --device-code: that sign-in has no redirect"));
  }
  return {};
}

// Device code is tested first, so it decides the text when --no-browser is given as well.
std::string signInAnnouncement(const std::string& provider, const LoginOptions& options) {
  if (options.deviceCode) return fmt::format("Starting {} device-code sign-in", provider);
  if (options.noBrowser) return fmt::format("Starting {} sign-in without a browser", provider);
  return fmt::format("Opening browser for {} sign-in", provider);
}

std::string commaJoined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

// The kinds callback may be unset, and calling an empty std::function throws, hence the test.
// Without it no provider counts as an identity kind.
bool isIdentityKind(const LoginDeps& deps, const std::string& kind) {
  if (!deps.identities.kinds) return false;
  auto kinds = deps.identities.kinds();
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A sign-in is worth starting only when its result can be stored: the vault
// key must be at hand before the browser opens, not after the consent.
Result<> checkVaultKey(const ContextPtr& context, const LoginDeps& deps) {
  auto key = deps.store.checkKey(context);
  if (key) return {};
  std::string message = key.error().message();
  if (key.error().is(vault::kErrStoreKeyringUnavailable)) {
    // Joins the hint as a new sentence whether or not the message already ends in a full stop:
    // "locked" and "locked." both continue as "locked. Without a keyring".
    message += message.ends_with('.') ? " " : ". ";
    message +=
        "Without a keyring, set EQO_MASTER_KEY (openssl rand -base64 32) \xE2\x80\x94 see "
        "`man eqo`";
  }
  return fail(netErr("{}", message));
}

}  // namespace

Result<> runLogin(const ContextPtr& context, const LoginDeps& deps, const LoginOptions& options,
                  const std::vector<std::string>& args) {
  auto handle = parseHandle(args.at(0));
  if (!handle) return fail(userErr("{}", handle.error().message()));
  // Either source is enough; the option can't switch interaction back on when deps forbids it.
  const bool noInteraction = options.noInteraction || deps.noInteraction;
  // Another tool's pairing always needs a person.
  if (noInteraction && isIdentityKind(deps, handle->provider)) return fail(noUsableLogin(*handle));
  // Comes before the provider check so that identity kinds are handled without having to be known
  // providers. A result, success or failure, ends the command; nullopt means the handle belongs to
  // the OAuth path below.
  if (deps.identities.run) {
    if (auto handled = deps.identities.run(context, *handle, options.dryRun)) return *handled;
  }
  if (auto valid = provider::validateProvider(handle->provider, handle->label, &deps.providers);
      !valid) {
    auto kinds = deps.identities.kinds ? deps.identities.kinds() : std::vector<std::string>{};
    return fail(userErr("{}. For an identity another tool owns, the known kinds are: {}",
                        valid.error().message(), commaJoined(kinds)));
  }
  if (!options.tenant.empty() && handle->provider != "ms") {
    return fail(userErr("--tenant is only valid for the ms provider"));
  }
  // Runs ahead of the stored login, so that a bad flag is reported even when a stored token would
  // have done.
  EQO_CHECK(checkSignInFlags(*handle, options));
  auto provider = EQO_TRY(resolveForLogin(deps.providers, *handle));

  // --force and --scope both skip the stored login: the first asks for a new consent, and a stored
  // token may have been granted other scopes than the ones asked for now.
  if (!options.force && options.scopes.empty()) {
    if (auto settled = reuseStoredLogin(context, deps, *provider, *handle, noInteraction)) {
      return *settled;
    }
  }
  // Reached without interaction when nothing is stored, or when --force or --scope ruled out
  // reuse.
  if (noInteraction) return fail(noUsableLogin(*handle));
  std::vector<std::string> scopes;
  // Without --scope the list stays empty, and the provider gets it that way.
  if (!options.scopes.empty()) {
    auto expanded = provider->expandScopes(options.scopes);
    if (!expanded) return fail(userErr("{}", expanded.error().message()));
    scopes = std::move(*expanded);
  }

  EQO_CHECK(checkVaultKey(context, deps));
  deps.io.err << "\xE2\x86\x92 " << signInAnnouncement(provider->name(), options)
              << "\xE2\x80\xA6\n";
  // The sign-in may wait a long time for a person, so the notice is pushed out first.
  deps.io.err.flush();
  // The options are filled in by position, and several are plain bools, so a change in the order
  // of the members could compile and still mix them up.
  auto record = provider->login(context, handle->label,
                                {options.tenant,
                                 scopes,
                                 options.force,
                                 {options.port, options.noBrowser},
                                 options.deviceCode});
  if (!record) {
    if (record.error().is(provider::kErrNotConfiguredMissing)) {
      return fail(userErr("provider {} not configured. Run: eqo setup {}", quote(handle->provider),
                          handle->provider));
    }
    return fail(netErr("login failed: {}", record.error().message()));
  }
  // A refused binding returns before the put, so the handle's earlier record stays in place.
  EQO_CHECK(checkBinding(context, deps, *handle, *record, options.rebind));
  if (auto stored = deps.store.put(context, *record); !stored) {
    return fail(netErr("store record: {}", stored.error().message()));
  }
  deps.io.err << "\xE2\x9C\x93 Signed in as " << singleLine(record->subject)
              << " (handle: " << handle->str() << ")\n";
  deps.io.out << record->accessToken << "\n";
  return {};
}

// The callback shares options and deps with this function. The parser fills the options through
// references, so they must live until the command has run.
void addLoginCommand(CommandTree& tree, LoginDeps deps) {
  auto options = std::make_shared<LoginOptions>();
  auto shared = std::make_shared<LoginDeps>(std::move(deps));
  CLI::App& command =
      tree.add(tree.root(), "login <handle>",
               "Authenticate a handle: OAuth for provider:label, pairing for an external identity.",
               exactArgs(1), [shared, options](const ContextPtr& context, const Invocation& call) {
                 return runLogin(context, *shared, *options, call.args);
               });
  tree.setLongHelp(command, kLoginLong);
  command.add_option("--tenant", options->tenant, "Microsoft tenant id (ms provider only)")
      ->type_name("TENANT");
  // A comma splits one value into several, and each --scope takes a single argument. In "--scope
  // a,b google:work" the scopes are a and b, and the handle is left for the positional argument.
  command
      .add_option("--scope", options->scopes,
                  "scope alias; repeatable (overrides provider defaults)")
      ->type_name("SCOPE")
      ->delimiter(',')
      ->allow_extra_args(false);
  command.add_flag("--force", options->force, "force re-consent even if tokens exist");
  command.add_flag("--rebind", options->rebind,
                   "allow the handle to switch to a different account than it was bound to");
  command.add_flag("--dry-run", options->dryRun,
                   "print the pairing command instead of running it (external identities)");
  addSignInFlags(command, *options);
  command.add_flag("--device-code", options->deviceCode,
                   "sign in by entering a code on another device (ms provider only)");
  tree.setExamples(command,
                   "  eqo login google:work\n"
                   "  # read-only mail and calendar instead of the provider's defaults\n"
                   "  eqo login google:work --scope gmail.readonly,calendar.readonly --force\n"
                   "  # on a server: ssh -L 18555:localhost:18555 <server> from your laptop, open "
                   "the URL there\n"
                   "  eqo login google:work --no-browser --port 18555\n"
                   "  # or open the URL in any browser and paste back the address it ends on\n"
                   "  eqo login google:work --no-browser\n"
                   "  # open the printed address on any device and enter the printed code\n"
                   "  eqo login ms:corp --device-code\n"
                   "  eqo login whatsapp:biz\n");
  command.add_flag("--no-interaction", options->noInteraction,
                   "never sign in: print a stored or refreshed token, or fail at once (also "
                   "with EQO_NO_INTERACTION set to 1)");
}

// Binds the flags to the caller's options by reference, so that object must outlive the parsing.
void addSignInFlags(CLI::App& command, LoginOptions& options) {
  command.add_flag("--no-browser", options.noBrowser,
                   "start no browser: print the URL and accept the redirect address pasted on "
                   "standard input");
  // default_str sets just the text shown in the help; the actual default comes from the
  // initializer of LoginOptions::port.
  command
      .add_option(
          "--port", options.port,
          "loopback port for the sign-in redirect (to forward with ssh -L); 0 picks a free one")
      ->type_name("PORT")
      ->default_str("0")
      ->check(portNumber());
}

}  // namespace eqo::cli
