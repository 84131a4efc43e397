#pragma once

#include <memory>

#include "cli/core/command_tree.hpp"
#include "net/http_client.hpp"
#include "proc/runner.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

struct ServiceDeps {
  std::shared_ptr<proc::Runner> runner;
  net::HttpClient& http;
  const Environment& env;
  const Clock& clock;  // how long the gateway has been up
  Streams& io;
};

// `eqo serve install|uninstall|status`.
void addServiceCommands(CommandTree& tree, CLI::App& serve, ServiceDeps deps);

}  // namespace eqo::cli
