#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::crypto {

// Standard base64 with padding (RFC 4648 §4).
std::string base64Encode(std::string_view data);
// Strict standard base64 with padding. Line breaks (\r, \n) are skipped, as
// key material pasted from a file often ends with one; anything else that is
// not part of the alphabet is an error naming the offending byte.
Result<std::string> base64Decode(std::string_view text);

// The URL-safe form lives in crypto/base64url.hpp.

}  // namespace eqo::crypto
