#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"

namespace eqo::gateway {

// Where `eqo serve` answers status queries when no address is given.
inline constexpr std::string_view kDefaultLoopbackAddr = "127.0.0.1:14320";

// The gateway's view of one WhatsApp handle.
struct HandleStatus {
  std::string handle;  // whatsapp:<label>
  std::string account;
  bool running = false;
  int pid = 0;
  TimePoint startedAt = TimePoint::min();
  TimePoint lastEventAt = TimePoint::min();
  std::int64_t events = 0;
  int restarts = 0;
  std::string lastExit;
  int blockedBy = 0;  // -1: held by a process that did not name itself
  std::vector<std::string> subscribers;
};

// The document of the status endpoint.
struct Status {
  int pid = 0;
  TimePoint since = TimePoint::min();
  std::vector<HandleStatus> handles;

  // The entry whose handle equals `handle` exactly.
  const HandleStatus* find(std::string_view handle) const;
};

Json toJson(const HandleStatus& status);
Json toJson(const Status& status);
Result<Status> statusFromJson(std::string_view text);

// Asks the gateway at `address` (host:port; the default loopback address
// when empty) for its status, within 750 ms. "eqo serve is not running" when
// nothing answers.
Result<Status> fetchStatus(const ContextPtr& context, net::HttpClient& http,
                           std::string_view address = {});

// Whether eqo serve runs a syncer for `handle`; false when no gateway answers.
std::function<bool(const ContextPtr&, const std::string& handle)> syncingProbe(
    net::HttpClient& http);

}  // namespace eqo::gateway
