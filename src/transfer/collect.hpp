#pragma once

#include <string>

#include "config/config.hpp"
#include "transfer/bundle.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "vault/store.hpp"

namespace eqo::transfer {

// Where a bundle is collected from.
struct CollectSources {
  vault::Store& store;
  const config::Config* config = nullptr;  // none: no client settings or bindings
  std::string contactsPath;                // empty: no contact cache
  const Clock& clock;
  std::string hostName;
};

// Every stored login, the configuration's google, microsoft and github maps
// and the contact cache when it reads as JSON. "store list: …" on failure.
Result<Bundle> collect(const ContextPtr& context, const CollectSources& sources);

// This machine's host name; empty when it cannot be read.
std::string localHostName();

}  // namespace eqo::transfer
