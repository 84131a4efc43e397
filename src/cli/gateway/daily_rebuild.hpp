#pragma once

#include <functional>

#include "cli/shell/shared.hpp"
#include "gateway/log.hpp"
#include "gateway/server.hpp"

namespace eqo::cli {

// The gateway's daily job: rebuilds the contact cache, its per-source notes
// and the count going to the gateway's log. Runs off the event loop.
std::function<gateway::DailyFn(gateway::LogFn)> contactsDaily(Shared& shared);

// Whether the contact cache was not yet rebuilt today (so the daily job is
// due at start).
std::function<bool()> contactsDueNow(Shared& shared);

}  // namespace eqo::cli
