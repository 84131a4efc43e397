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

}  // namespace eqo::wacli
