#pragma once

#include "setup/machine.hpp"
#include "setup/step.hpp"

namespace eqo::setup {

// Microsoft Graph's well-known application ID.
inline constexpr const char* kGraphAppID = "00000003-0000-0000-c000-000000000000";

// The Microsoft flow: account, app_pick, app_create, permissions,
// admin_consent_notice.
Steps microsoftSteps(const Machine& machine);

}  // namespace eqo::setup
