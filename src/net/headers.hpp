#pragma once

#include <string>

namespace eqo::net {

// "content-type" → "Content-Type", as HTTP libraries write header names.
std::string canonicalHeaderName(std::string name);

}  // namespace eqo::net
