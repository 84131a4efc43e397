#pragma once

#include <cstdint>

#include "util/clock.hpp"
#include "util/duration.hpp"

namespace eqo {

// Times read from outside may lie centuries apart, beyond what a nanosecond
// count can span: these differences and sums stop at the ends of the range
// instead of overflowing.

// a − b, saturated to Duration's range.
inline Duration saturatingDifference(TimePoint a, TimePoint b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &out)) {
    return a < b ? Duration::min() : Duration::max();
  }
  return Duration(out);
}

// t + d, saturated to TimePoint's range.
inline TimePoint saturatingAdd(TimePoint t, Duration d) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &out)) {
    return d < Duration::zero() ? TimePoint::min() : TimePoint::max();
  }
  return TimePoint(Duration(out));
}

}  // namespace eqo
