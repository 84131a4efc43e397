#pragma once

#include <string>

#include "util/error.hpp"

namespace eqo::net {

// Whether `url` is an absolute URL with the scheme http or https (any letter
// case) and a host, by libcurl's own URL parser (the one that will send it).
Result<bool> isAbsoluteHttpURL(const std::string& url);

}  // namespace eqo::net
