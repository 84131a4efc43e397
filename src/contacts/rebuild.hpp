#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "contacts/accounts.hpp"
#include "provider/endpoints.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/progress.hpp"

namespace eqo::contacts {

// Where a rebuild reads from and writes to.
struct RebuildDeps {
  Accounts& accounts;
  provider::Endpoints endpoints;  // People API and Microsoft Graph
  std::string seedDir;
  std::string cachePath;
  const Clock& clock;
  Progress* progress = nullptr;  // told of every account read
};

// A rebuild of the cache in the configuration directory from the seed
// exports in the home directory and `accounts`, against the API endpoints
// the environment names; `accounts` must outlive the result.
Result<RebuildDeps> rebuildDeps(const Environment& env, const Clock& clock, Accounts& accounts);

// Builds the cache anew from the seed exports, every bound WhatsApp handle,
// every Google login and every Microsoft login, writes one progress line per
// source to `notes`, then saves it. A source that fails costs only its own
// line; only a failed save is an error. Returns the number of contacts
// saved.
Result<std::size_t> rebuildContacts(const ContextPtr& context, const RebuildDeps& deps,
                                    std::ostream& notes);

}  // namespace eqo::contacts
