#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/handle.hpp"
#include "cli/core/command_tree.hpp"
#include "provider/registry.hpp"
#include "provider/stored_token.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

struct LoginOptions {
  std::string tenant;
  std::vector<std::string> scopes;
  bool force = false;
  bool rebind = false;
  bool dryRun = false;
  // Signing in on a machine without a browser.
  bool noBrowser = false;
  int port = 0;  // 0: chosen by the operating system
  bool deviceCode = false;
  // Never sign in: print a stored or refreshed token, or fail at once.
  bool noInteraction = false;
};

// The identity side of login, for kinds whose credential another tool owns.
struct IdentityLogin {
  // Identity kinds in ascending order.
  std::function<std::vector<std::string>()> kinds;
  // Runs the tool's own login for `handle` when `handle.provider` is such a
  // kind; nullopt when it is not.
  std::function<std::optional<Result<>>(const ContextPtr&, const Handle&, bool dryRun)> run;
};

struct LoginDeps {
  provider::Registry& providers;
  vault::Store& store;
  provider::StoredToken& tokens;
  Streams& io;
  IdentityLogin identities;
  bool noInteraction = false;  // EQO_NO_INTERACTION=1: as if --no-interaction were given
};

// `login <handle>`: prints a usable access token, signing in through the
// browser only when needed, or hands over to the owning tool's login.
Result<> runLogin(const ContextPtr& context, const LoginDeps& deps, const LoginOptions& options,
                  const std::vector<std::string>& args);

void addLoginCommand(CommandTree& tree, LoginDeps deps);

// --no-browser and --port, for every command that runs a browser sign-in.
void addSignInFlags(CLI::App& command, LoginOptions& options);

}  // namespace eqo::cli
