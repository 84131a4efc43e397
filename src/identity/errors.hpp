#pragma once

#include "util/error.hpp"

namespace eqo::identity {

// Conditions the commands tell apart; adapters wrap them with detail.
inline constexpr Sentinel kErrUnknownLabel{"unknown label"};
inline constexpr Sentinel kErrWrongTool{"wrong tool for handle"};
inline constexpr Sentinel kErrMutatesTool{"command mutates the tool's global state"};
inline constexpr Sentinel kErrSelectionInArgv{"selection already specified in argv"};
inline constexpr Sentinel kErrNoCommand{"no command given"};
inline constexpr Sentinel kErrLoginBlocked{"login blocked"};

}  // namespace eqo::identity
