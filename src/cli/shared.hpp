#pragma once

#include <string>

#include "config/config.hpp"
#include "net/http_client.hpp"
#include "provider/registry.hpp"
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
};

}  // namespace eqo::cli
