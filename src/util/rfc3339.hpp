#pragma once

#include <string>
#include <string_view>

#include "util/clock.hpp"
#include "util/error.hpp"

namespace eqo {

// The never-set time, written 0001-01-01T00:00:00Z.
inline constexpr TimePoint kZeroTime = TimePoint::min();

inline bool isZeroTime(TimePoint t) {
  return t == kZeroTime;
}

// RFC 3339 in UTC ("Z"), fractional seconds only as far as needed (at most
// nine digits). The zero time gives 0001-01-01T00:00:00Z.
std::string formatRFC3339(TimePoint t);
// The same, whole seconds only (no fraction).
std::string formatRFC3339Seconds(TimePoint t);

// Whether `t` is written as 0001-01-01T00:00:00Z: the zero time, and the
// times before what a time point holds that a reader clamps to.
bool formatsAsZeroTime(TimePoint t);

// Reads RFC 3339 with an optional fraction and a "Z" or ±hh:mm offset.
Result<TimePoint> parseRFC3339(std::string_view text);

}  // namespace eqo
