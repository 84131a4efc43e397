#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "gateway/ip_range.hpp"
#include "gateway/server.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "proc/runner.hpp"
#include "util/clock.hpp"
#include "util/duration.hpp"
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

struct ServeOptions {
  std::string addr = "127.0.0.1:14320";
  std::string apiAddr;
  bool apiToken = false;
  std::vector<std::string> apiGroups;
  Duration sendGap = std::chrono::seconds(10);
  std::vector<gateway::IpRange> fetchAllow;
};

// `eqo serve`: the gateway, until it is stopped.
Result<> runServe(const ContextPtr& context, const ServeDeps& deps, const ServeOptions& options,
                  const std::vector<std::string>& args);

// `eqo serve` with `install`, `uninstall` and `status`.
void addServeCommand(CommandTree& tree, ServeDeps deps);

}  // namespace eqo::cli
