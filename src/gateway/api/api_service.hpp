#pragma once

#include <memory>

#include "gateway/server.hpp"
#include "net/http_client.hpp"
#include "proc/runner.hpp"
#include "util/clock.hpp"

namespace eqo::gateway::api {

// The group API as the gateway runs it: requests are taken off the event
// loop to a few worker threads (wacli calls block), and answered on the loop.
ApiFactory groupApiFactory(proc::Runner& runner, net::HttpClient& http, const Clock& clock);

}  // namespace eqo::gateway::api
