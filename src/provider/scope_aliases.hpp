#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace eqo::provider {

inline constexpr const char* kGoogleScopePrefix = "https://www.googleapis.com/auth/";

// Alias → value (space-separated scope strings), in table order.
using AliasTable = std::vector<std::pair<std::string, std::string>>;

const AliasTable& googleScopeAliases();     // 25 entries
const AliasTable& microsoftScopeAliases();  // 34 entries; each alias is its own value

// Full scope URIs (containing "://") pass unchanged; aliases expand through
// the provider's table, in input order, without removing duplicates.
// "<provider>: unknown scope alias \"x\"" for anything else.
Result<std::vector<std::string>> expandGoogleScopes(const std::vector<std::string>& scopes);
Result<std::vector<std::string>> expandMicrosoftScopes(const std::vector<std::string>& scopes);

// The words of `text` split on white space.
std::vector<std::string> splitWords(const std::string& text);

}  // namespace eqo::provider
