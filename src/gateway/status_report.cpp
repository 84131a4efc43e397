#include "gateway/status_report.hpp"

#include <ctime>

#include <fmt/format.h>

#include "util/duration.hpp"
#include "util/local_time.hpp"
#include "util/rfc3339.hpp"
#include "util/table.hpp"
#include "util/time_arithmetic.hpp"

namespace eqo::gateway {
namespace {

std::string syncerText(const HandleStatus& h) {
  // Tested first, so a running syncer is shown by its pid even if a blocking owner is also
  // recorded.
  if (h.running) return fmt::format("pid {}", h.pid);
  if (h.blockedBy != 0) return fmt::format("blocked by pid {}", h.blockedBy);
  return "stopped";
}

std::string localTime(TimePoint t) {
  if (isZeroTime(t)) return "-";
  return formatLocal(t, "%Y-%m-%d %H:%M:%S");
}

}  // namespace

std::string statusReport(const Status& status, TimePoint now) {
  // An answer without its start time, or with one far from now, still
  // prints: the difference saturates instead of overflowing.
  std::string up = "-";
  if (!isZeroTime(status.since)) {
    // Whole seconds toward zero, which stays in range at both ends.
    up = formatDuration(
        std::chrono::duration_cast<std::chrono::seconds>(saturatingDifference(now, status.since)));
  }
  std::string text = fmt::format("eqo serve pid {}, up {}\n", status.pid, up);
  std::vector<std::vector<std::string>> rows{
      {"HANDLE", "SYNCER", "LAST LIVE MESSAGE", "EVENTS", "RESTARTS", "SUBSCRIBERS"}};
  for (const auto& h : status.handles) {
    rows.push_back({h.handle, syncerText(h), localTime(h.lastEventAt), std::to_string(h.events),
                    std::to_string(h.restarts), std::to_string(h.subscribers.size())});
  }
  return text + renderTable(rows);
}

}  // namespace eqo::gateway
