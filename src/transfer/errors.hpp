#pragma once

#include "util/error.hpp"

namespace eqo::transfer {

// The other machine could not run or answer (ssh, remote export, remote check).
inline constexpr Sentinel kErrRemote{"remote unavailable"};
// Handles that arrived but are not healthy on the other machine.
inline constexpr Sentinel kErrNotHealthy{"handles not healthy"};

}  // namespace eqo::transfer
