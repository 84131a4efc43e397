#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::setup {

// Replaces the configuration file with an empty configuration, holding its
// update lock. The lock's or the write's error comes back as it is.
Result<> clearConfiguration(const ContextPtr& context, const std::string& configPath);

}  // namespace eqo::setup
