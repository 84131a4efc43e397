#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::crypto {

// URL-safe base64 without padding (RFC 4648 §5), as PKCE and JWTs use it.
std::string encodeBase64Url(std::string_view bytes);

// Decodes URL-safe base64 without padding; padding characters, bytes
// outside the alphabet and impossible lengths are errors.
Result<std::string> decodeBase64Url(std::string_view text);

}  // namespace eqo::crypto
