#pragma once

#include <string>

#include "config/config.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

// The objects built once at start-up and handed to command constructors.
struct Shared {
  const Environment& env;
  const Clock& clock;
  Streams& io;
  std::string configDir;
  std::string configPath;
  config::Config config;
};

}  // namespace eqo::cli
