#pragma once

#include <string>

namespace eqo::net {

// An absolute URL with the scheme http or https (any letter case) and a
// host.
bool isAbsoluteHttpURL(const std::string& url);

}  // namespace eqo::net
