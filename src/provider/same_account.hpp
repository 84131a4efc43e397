#pragma once

#include <string_view>

namespace eqo::provider {

// Whether two account names (e-mail addresses, user principal names) name
// the same account: trimmed, case-insensitive; an empty side matches anything.
bool sameAccount(std::string_view a, std::string_view b);

}  // namespace eqo::provider
