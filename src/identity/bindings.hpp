#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/error.hpp"

namespace eqo::identity {

using Bindings = std::map<std::string, config::IdentityConfig>;

// The labels of `bindings` whose selector is not blank, sorted.
std::vector<std::string> sortedLabels(const Bindings& bindings,
                                      std::string config::IdentityConfig::*selector);

// The selector bound to `label`, or the unknown-label error. The value is
// returned as stored (untrimmed); blank selectors count as unbound.
Result<std::string> lookupSelector(std::string_view kind, const Bindings& bindings,
                                   std::string config::IdentityConfig::*selector,
                                   const std::string& label);

// "unknown label kind:label. Configured: a, b" (or ". None configured").
Error unknownLabelErr(std::string_view kind, std::string_view label,
                      const std::vector<std::string>& bound);

}  // namespace eqo::identity
