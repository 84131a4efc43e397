#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "util/clock.hpp"

namespace eqo::wacli {

// A timestamp member of a wacli record; absent, null or the zero time is
// "never". One that does not parse throws, so that the record does not
// decode.
std::optional<TimePoint> timeMember(const nlohmann::json& object, const char* key);

}  // namespace eqo::wacli
