#include "cli/commands.hpp"

#include "cli/completion.hpp"
#include "cli/identity_command.hpp"
#include "cli/scopes_command.hpp"
#include "cli/with_command.hpp"

namespace eqo::cli {

void addRootCommands(CommandTree& tree, Shared& shared) {
  addScopesCommand(tree, shared.providers, shared.io);
  WithDeps with{*shared.identities, shared.io, *shared.replacer,
                [&env = shared.env] { return env.entries(); },
                CatchUpDeps{shared.env, &shared.http}};
  addWithCommand(tree, std::move(with));
  addIdentityCommand(tree, shared.io, shared.configPath);
  addCompletionCommand(tree, shared.io);
}

}  // namespace eqo::cli
