#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/shell/command_tree.hpp"
#include "gateway/server.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "proc/runner.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

// What `eqo serve` and its subcommands are built from.
struct ServeDeps {
  std::shared_ptr<identity::Registry> identities;
  std::shared_ptr<proc::Runner> runner;
  net::HttpClient& http;
  const Environment& env;
  const Clock& clock;
  Streams& io;
  std::string configDir;
  // The daily job (the contact-cache rebuild) and whether it is due at
  // start; both may be empty.
  std::function<gateway::DailyFn(gateway::LogFn)> daily;
  std::function<bool()> dueNow;
  // The group API; empty: --api-addr serves no routes yet.
  gateway::ApiFactory api;
};

// `eqo serve` with `install`, `uninstall` and `status`.
void addServeCommand(CommandTree& tree, ServeDeps deps);

}  // namespace eqo::cli
