#include "cli/commands.hpp"

#include "cli/accounts_command.hpp"
#include "cli/call_command.hpp"
#include "cli/command_error.hpp"
#include "cli/completion.hpp"
#include "cli/doctor_command.hpp"
#include "cli/features_command.hpp"
#include "cli/forget_command.hpp"
#include "cli/gateway/serve_command.hpp"
#include "cli/identity_command.hpp"
#include "cli/identity_login.hpp"
#include "cli/login_command.hpp"
#include "cli/logout_command.hpp"
#include "cli/repair_command.hpp"
#include "cli/scopes_command.hpp"
#include "cli/with_command.hpp"

namespace eqo::cli {

namespace {

// login's hand-over to the tool that owns an identity kind.
IdentityLogin identityLogin(Shared& shared) {
  auto identities = shared.identities;
  IdentityLoginDeps deps{shared.io, *shared.replacer,
                         [&env = shared.env] { return env.entries(); }};
  return IdentityLogin{[identities] { return identities->names(); },
                       [identities, deps](const ContextPtr& context, const Handle& handle,
                                          bool dryRun) -> std::optional<Result<>> {
                         if (!identities->has(handle.provider)) return std::nullopt;
                         auto adapter = identities->get(handle.provider);
                         if (!adapter)
                           return Result<>(fail(userErr("{}", adapter.error().message())));
                         return runIdentityLogin(context, deps, **adapter, handle, dryRun);
                       }};
}

}  // namespace

void addRootCommands(CommandTree& tree, Shared& shared) {
  LoginDeps login{shared.providers, shared.store, *shared.tokens, shared.io, identityLogin(shared)};
  addLoginCommand(tree, login);
  addLogoutCommand(tree, shared.providers, shared.store, shared.io);
  addForgetCommand(tree, shared.store, shared.io);
  addAccountsCommand(tree, {shared.providers, shared.store, *shared.tokens, shared.http,
                            *shared.identities, shared.clock, shared.io});
  addScopesCommand(tree, shared.providers, shared.io);
  addFeaturesCommand(tree, shared.providers, shared.store, shared.env, shared.io);
  addCallCommand(tree, {shared.providers, shared.store, *shared.tokens, shared.http, shared.io.in,
                        shared.io.out, shared.io.err, shared.io.errIsTerminal});
  WithDeps with{*shared.identities, shared.io, *shared.replacer,
                [&env = shared.env] { return env.entries(); },
                CatchUpDeps{shared.env, &shared.http}};
  addWithCommand(tree, std::move(with));
  addDoctorCommand(tree, {shared.configPath, &shared.store, shared.providers,
                          shared.identities.get(), shared.clock, shared.io});
  addRepairCommand(tree, {login, *shared.identities, *shared.runner});
  addIdentityCommand(tree, shared.io, shared.configPath);
  addCompletionCommand(tree, shared.io);
  addServeCommand(tree, {shared.identities, shared.runner, shared.http, shared.env, shared.clock,
                         shared.io, shared.configDir});
}

}  // namespace eqo::cli
