#pragma once

#include "util/clock.hpp"

namespace eqo::health {

// Whole seconds until `expiresAt`, truncated toward zero; negative once it
// passed. The never-set time, and any stored time centuries away, lie
// beyond the range of a nanosecond difference; it saturates.
long long secondsUntil(TimePoint expiresAt, TimePoint now);

}  // namespace eqo::health
