#pragma once

#include <optional>
#include <string_view>

#include "util/clock.hpp"

namespace eqo::wacli {

// What `wacli --json doctor` says about an account's session and store.
struct Doctor {
  bool authenticated = false;
  std::optional<TimePoint> lastSync;      // none: never
  std::optional<TimePoint> lastActivity;  // none: never
};

// nullopt when the answer does not read as a doctor report: a member of
// the wrong type or a timestamp that does not parse.
std::optional<Doctor> decodeDoctor(std::string_view out);

// Whether another process holds the account's store, as the same answer
// says it, and the holder's pid when wacli names it (0 when not).
struct StoreLock {
  bool held = false;
  int ownerPid = 0;
};
// Not held when the answer does not say so plainly.
StoreLock decodeStoreLock(std::string_view out);

}  // namespace eqo::wacli
