#include "health/seconds_until.hpp"

#include <chrono>

#include "util/duration.hpp"
#include "util/rfc3339.hpp"
#include "util/time_arithmetic.hpp"

namespace eqo::health {

long long secondsUntil(TimePoint expiresAt, TimePoint now) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  if (isZeroTime(expiresAt)) return duration_cast<seconds>(Duration::min()).count();
  return duration_cast<seconds>(saturatingDifference(expiresAt, now)).count();
}

}  // namespace eqo::health
