#pragma once

#include <string>

#include "proc/runner.hpp"
#include "transfer/passphrase.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

// What export, import, push and pull work with.
struct TransferDeps {
  const Environment& env;
  Streams& io;
  vault::Store& store;
  const Clock& clock;
  proc::Runner& runner;
  std::string configPath;
  std::string contactsPath;  // empty when the configuration directory is unknown
  transfer::OpenHiddenInput openTerminal;
};

}  // namespace eqo::cli
