#pragma once

#include <functional>
#include <memory>

#include "contacts/accounts.hpp"
#include "gateway/log.hpp"
#include "gateway/server.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"

namespace eqo::cli {

// What the daily rebuild of the contact cache works with.
struct DailyRebuildDeps {
  const Environment& env;
  const Clock& clock;
  std::shared_ptr<contacts::Accounts> accounts;
};

// The gateway's daily job: rebuilds the contact cache, its per-source notes
// and the count going to the gateway's log. Runs off the event loop.
std::function<gateway::DailyFn(gateway::LogFn)> contactsDaily(DailyRebuildDeps deps);

// Whether the contact cache was not yet rebuilt today (so the daily job is
// due at start).
std::function<bool()> contactsDueNow(DailyRebuildDeps deps);

}  // namespace eqo::cli
