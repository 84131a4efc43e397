#include "cli/core/entry.hpp"

#include <unistd.h>

#include <iostream>

#include "base/config_dir.hpp"
#include "cli/commands.hpp"
#include "cli/core/build_info.hpp"
#include "cli/core/command_error.hpp"
#include "cli/core/man_page.hpp"
#include "cli/core/version_command.hpp"
#include "identity/gh_hosts.hpp"
#include "identity/resolver.hpp"
#include "net/curl_http_client.hpp"
#include "oauth/browser.hpp"
#include "oauth/device_code.hpp"
#include "oauth/flow.hpp"
#include "provider/registry.hpp"
#include "util/files.hpp"
#include "util/signals.hpp"
#include "vault/file_store.hpp"
#include "vault/secret_keyring.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kRootShort =
    "eqo \xE2\x80\x94 unified identity broker: OAuth tokens plus tool-owned identities";

int report(const Error& error) {
  const Error* command = commandErrorOf(error);
  std::cerr << (command != nullptr ? command : &error)->message() << "\n";
  return exitStatus(error);
}

void buildIdentities(Shared& shared) {
  shared.runner = std::make_shared<proc::ProcessRunner>(shared.env);
  auto resolver =
      std::make_shared<identity::PathResolver>(shared.env, identity::toolsDir(shared.env));
  shared.identities = std::make_shared<identity::Registry>(identity::defaultRegistry(
      shared.config, shared.runner, resolver, identity::ghConfigDir(shared.env)));
  shared.replacer = std::make_shared<proc::ExecReplacer>(shared.env);
}

// `eqo __manpages <dir>` writes the manual pages at build time. It is not a
// command of the tree, so that help, completion and the pages never show it.
constexpr std::string_view kManPagesWord = "__manpages";

int writeManPagesTo(CommandTree& tree, const std::string& dir) {
  tree.addAllCommands();
  const ManPageHeader header{std::string(buildinfo::kBuiltAt).substr(0, 10), buildinfo::kRelease};
  if (auto written = writeManPages(tree, header, dir); !written) return report(written.error());
  return kExitOK;
}

}  // namespace

int runMain(int argc, char** argv) {
  // The signal thread starts when something first waits on the root
  // context: a command that never waits (version, help, …) starts none.
  SignalCanceller* canceller = nullptr;
  auto root = Context::background([&canceller] { canceller->start(); });
  // Before any thread exists, so that every thread inherits the blocked mask.
  SignalCanceller signals(root);
  canceller = &signals;

  const std::string version = versionString();
  CommandTree tree(kRootShort, "eqo " + version);
  Streams io{std::cin, std::cout, std::cerr, ::isatty(0) == 1, ::isatty(1) == 1, ::isatty(2) == 1};
  addVersionCommand(tree, {io, version});

  const Environment env = Environment::fromProcess();
  const SystemClock clock;
  auto configPath = config::defaultPath(env);
  if (!configPath) return report(configPath.error());
  auto loaded = config::load(*configPath);
  if (!loaded && !loaded.error().is(config::kErrNotConfigured)) return report(loaded.error());
  auto dir = configDir(env);
  config::Config config = loaded ? std::move(*loaded) : config::Config{};
  // Opening reads nothing: the keyring is touched only when a command needs
  // the master key.
  auto store = vault::FileStore::open(env, std::make_shared<vault::SecretKeyring>(env));
  if (!store) return report(store.error());

  net::CurlHttpClient http;
  oauth::SystemBrowser browser(env);
  // Standard input carries a pasted redirect address in a sign-in without a
  // browser.
  oauth::Flow flow(http, browser, io.err, oauth::kBrowserDelay, STDIN_FILENO, io.errIsTerminal);
  oauth::DeviceFlow deviceFlow(http, io.err);
  auto providers =
      provider::defaultRegistry(config, {&http, &clock, flow.runner(), deviceFlow.runner()},
                                provider::Endpoints::fromEnvironment(env));

  Shared shared{env,     clock,      io,  dir.value_or(""), *configPath, std::move(config),
                **store, *providers, http};
  buildIdentities(shared);
  shared.tokens =
      std::make_shared<provider::StoredToken>(shared.store, clock, shared.configDir + "/locks");
  addRootCommands(tree, shared);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == kManPagesWord) return writeManPagesTo(tree, args[1]);
  auto outcome = tree.execute(args, root, io);
  std::cout.flush();
  if (!outcome) return report(outcome.error());
  return kExitOK;
}

}  // namespace eqo::cli
