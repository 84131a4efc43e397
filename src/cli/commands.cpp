/*
 * Registers the root commands as deferred builders and assembles from the shared objects what each
 * command works with. addRootCommands gives the tree the names and a closure per entry; a closure
 * puts its dependencies together when it runs, so it sees `shared` as it is at that moment. The
 * login dependencies are the exception: they are assembled at registration and copied into the
 * login and repair closures. The serve entry changes `shared` itself by replacing its runner,
 * which is why the order of its steps matters.
 */
#include "cli/commands.hpp"

#include <unistd.h>

#include "cli/contacts/contacts_command.hpp"
#include "cli/core/command_error.hpp"
#include "cli/core/completion.hpp"
#include "cli/find/find_command.hpp"
#include "cli/gateway/daily_rebuild.hpp"
#include "cli/gateway/serve_command.hpp"
#include "cli/health/accounts_command.hpp"
#include "cli/health/doctor_command.hpp"
#include "cli/health/repair_command.hpp"
#include "cli/identity/identity_command.hpp"
#include "cli/identity/identity_login.hpp"
#include "cli/identity/with_command.hpp"
#include "cli/oauth/call_command.hpp"
#include "cli/oauth/features_command.hpp"
#include "cli/oauth/forget_command.hpp"
#include "cli/oauth/login_command.hpp"
#include "cli/oauth/logout_command.hpp"
#include "cli/oauth/scopes_command.hpp"
#include "cli/setup/setup_command.hpp"
#include "cli/transfer/transfer_commands.hpp"
#include "cli/whatsapp/whatsapp_command.hpp"
#include "contacts/live_accounts.hpp"
#include "gateway/status_client.hpp"
#include "identity/resolver.hpp"
#include "proc/parent_bound_runner.hpp"
#include "whatsapp/wacli_runner.hpp"

namespace eqo::cli {

namespace {

// login's hand-over to the tool that owns an identity kind.
IdentityLogin identityLogin(Shared& shared) {
  // A copy of the shared pointer goes into both callbacks, so the identities stay alive as long as
  // the callbacks do.
  auto identities = shared.identities;
  // The environment is captured by reference and its entries are read each time the callback is
  // called, not when the command is set up.
  IdentityLoginDeps deps{shared.io, *shared.replacer,
                         [&env = shared.env] { return env.entries(); }};
  return IdentityLogin{[identities] { return identities->names(); },
                       [identities, deps](const ContextPtr& context, const Handle& handle,
                                          bool dryRun) -> std::optional<Result<>> {
                         // No value means that the provider is not an identity kind, which is not
                         // a failure; an error inside the value means that it is one but its
                         // adapter could not be had. Asking has() first keeps the two apart.
                         if (!identities->has(handle.provider)) return std::nullopt;
                         auto adapter = identities->get(handle.provider);
                         if (!adapter)
                           return Result<>(fail(userErr("{}", adapter.error().message())));
                         return runIdentityLogin(context, deps, **adapter, handle, dryRun);
                       }};
}

// wacli run as a handle through the identity adapters.
WhatsAppDeps whatsAppDeps(Shared& shared) {
  // Shared ownership lets the callback below keep the runner after this function returns. The
  // environment entries are taken once, here.
  auto runner = std::make_shared<whatsapp::WacliRunner>(
      *shared.identities, *shared.runner, shared.env.entries(),
      identity::CatchUpDeps{shared.env, gateway::syncingProbe(shared.http)});
  return {*shared.identities, shared.io, shared.env, shared.http,
          [runner](const ContextPtr& context, const std::string& handle,
                   const std::vector<std::string>& args,
                   bool readOnly) { return (*runner)(context, handle, args, readOnly); }};
}

TransferDeps transferDeps(Shared& shared) {
  // Without a configuration directory the path stays empty; appending anyway would name
  // /contacts.json in the file system root.
  std::string contactsPath = shared.configDir.empty() ? "" : shared.configDir + "/contacts.json";
  return {shared.env,     shared.io,         shared.store, shared.clock,
          *shared.runner, shared.configPath, contactsPath, transfer::openTerminalInput};
}

// The accounts the contact cache and find read, running tools with the
// runner `shared` holds now.
std::shared_ptr<contacts::Accounts> liveAccounts(Shared& shared) {
  // The runner is dereferenced here, so replacing shared.runner later does not change which runner
  // these accounts were given.
  return std::make_shared<contacts::LiveAccounts>(
      *shared.identities, *shared.runner, shared.env.entries(), shared.store,
      provider::AuthorizedCall(shared.providers, shared.store, *shared.tokens, shared.http));
}

// EQO_NO_INTERACTION=1 (any value but empty and 0) forbids sign-ins that
// need a person, for programs that call eqo login without a terminal.
bool noInteractionRequested(const Environment& env) {
  auto value = env.get("EQO_NO_INTERACTION");
  // Only the exact text 0 or an empty value leaves sign-ins allowed: "false" and "00" forbid them
  // just as "1" does.
  return value && !value->empty() && *value != "0";
}

}  // namespace

// Each command is built only when the command line asks for it (see
// CommandTree::defer); `shared` outlives the parse.
void addRootCommands(CommandTree& tree, Shared& shared) {
  // Built at once, so shared.tokens must already be set when the commands are registered, and
  // EQO_NO_INTERACTION is read at this point.
  LoginDeps login{shared.providers, shared.store,          *shared.tokens,
                  shared.io,        identityLogin(shared), noInteractionRequested(shared.env)};
  // `login` is captured by value because the local is gone once this function returns, while a
  // deferred builder may run later.
  tree.defer({"login"}, [&tree, login] { addLoginCommand(tree, login); });
  tree.defer({"logout"}, [&tree, &shared] {
    addLogoutCommand(tree, {shared.providers, shared.store, shared.io});
  });
  tree.defer({"forget"}, [&tree, &shared] { addForgetCommand(tree, {shared.store, shared.io}); });
  tree.defer({"accounts"}, [&tree, &shared] {
    addAccountsCommand(tree, {shared.providers, shared.store, *shared.tokens, shared.http,
                              *shared.identities, shared.clock, shared.io});
  });
  tree.defer({"scopes"}, [&tree, &shared] {
    addScopesCommand(tree, {shared.providers, shared.io});
  });
  tree.defer({"features"}, [&tree, &shared] {
    addFeaturesCommand(tree, {shared.providers, shared.store, shared.env, shared.io});
  });
  tree.defer({"call"}, [&tree, &shared] {
    addCallCommand(tree, {shared.providers, shared.store, *shared.tokens, shared.http, STDIN_FILENO,
                          shared.io.out, shared.io.err, shared.io.errIsTerminal});
  });
  tree.defer({"with"}, [&tree, &shared] {
    WithDeps with{*shared.identities, shared.io, *shared.replacer,
                  [&env = shared.env] { return env.entries(); },
                  identity::CatchUpDeps{shared.env, gateway::syncingProbe(shared.http)}};
    addWithCommand(tree, std::move(with));
  });
  tree.defer({"doctor"}, [&tree, &shared] {
    addDoctorCommand(tree, {{shared.configPath, &shared.store, shared.providers,
                             shared.identities.get(), shared.clock, identity::toolsDir(shared.env)},
                            shared.io});
  });
  tree.defer({"repair"}, [&tree, &shared, login] {
    addRepairCommand(tree, {login, *shared.identities, *shared.runner});
  });
  tree.defer({"identity"}, [&tree, &shared] {
    addIdentityCommand(tree, {shared.io, shared.configPath});
  });
  tree.defer(
      {"completion", "__complete"},
      [&tree, &shared] {
        addCompletionCommand(tree, {shared.io, shared.config});
      },
      /*needsWholeTree=*/true);
  tree.defer({"whatsapp", "wa"},
             [&tree, &shared] { addWhatsAppCommand(tree, whatsAppDeps(shared)); });
  tree.defer({"push", "pull", "export", "import"},
             [&tree, &shared] { addTransferCommands(tree, transferDeps(shared)); });
  tree.defer({"setup"}, [&tree, &shared] {
    addSetupCommand(tree, {shared.env, shared.clock, shared.io, shared.configPath, *shared.runner});
  });
  // Either word builds both commands, and the two share one accounts object.
  tree.defer({"contacts", "find"}, [&tree, &shared] {
    auto accounts = liveAccounts(shared);
    addContactsCommand(tree, {shared.env, shared.clock, shared.io, accounts});
    addFindCommand(tree, {shared.env, shared.clock, shared.io, accounts});
  });
  tree.defer({"serve"}, [&tree, &shared] {
    // This process runs only serve: every tool it starts, the daily job's
    // included, ends with the gateway even when the gateway is killed.
    shared.runner = std::make_shared<proc::ParentBoundRunner>(shared.runner);
    // Comes after the runner is replaced, because liveAccounts dereferences shared.runner: in the
    // other order the daily job would be given the runner that is not bound to this process.
    DailyRebuildDeps daily{shared.env, shared.clock, liveAccounts(shared)};
    addServeCommand(
        tree, {shared.identities, shared.runner, shared.http, shared.env, shared.clock, shared.io,
               shared.configDir, contactsDaily(daily), contactsDueNow(daily)});
  });
}

}  // namespace eqo::cli
