#pragma once

#include <string>

#include "gateway/status_client.hpp"
#include "util/clock.hpp"

namespace eqo::gateway {

// "eqo serve pid N, up 3h2m5s" and the table of handles, as `eqo serve
// status` prints them.
std::string statusReport(const Status& status, TimePoint now);

}  // namespace eqo::gateway
