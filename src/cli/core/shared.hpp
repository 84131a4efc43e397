#pragma once

#include <memory>
#include <string>

#include "config/config.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "proc/replacer.hpp"
#include "proc/runner.hpp"
#include "provider/registry.hpp"
#include "provider/stored_token.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

// The objects built once at start-up and handed to command constructors.
struct Shared {
  const Environment& env;
  const Clock& clock;
  Streams& io;
  std::string configDir;
  std::string configPath;
  config::Config config;
  vault::Store& store;
  provider::Registry& providers;
  net::HttpClient& http;  // the process default: no time limit of its own

  // Tool-owned identities: the adapters built from `config`, the runner of
  // outside tools and the exec replacement of this process.
  std::shared_ptr<identity::Registry> identities;
  std::shared_ptr<proc::Runner> runner;
  std::shared_ptr<proc::Replacer> replacer;

  // Refreshes stored logins one process at a time per handle.
  std::shared_ptr<provider::StoredToken> tokens;
};

}  // namespace eqo::cli
