#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo {

using Duration = std::chrono::nanoseconds;

// Reads the compact unit form: "1h30m", "90s", "500ms", "1.5h", "-2m", "0".
// Units: ns, us (or µs), ms, s, m, h.
Result<Duration> parseDuration(std::string_view text);

// Writes the compact unit form: "0s", "1ms", "1.5s", "1m0s", "4m12s", "2h1m0s".
std::string formatDuration(Duration d);

// Go's Duration.Round: to the nearest multiple of `unit`, halves away from
// zero; a result past the end of the range is the end.
Duration roundDuration(Duration d, Duration unit);

}  // namespace eqo
