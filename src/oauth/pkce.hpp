#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::oauth {

// A PKCE code verifier: 64 random bytes as unpadded base64url (86 characters).
Result<std::string> generateVerifier();

// The S256 code challenge of a verifier (43 characters).
std::string challenge(std::string_view verifier);

// An anti-forgery state value: 32 random bytes as 64 lower-case hex digits.
Result<std::string> generateState();

}  // namespace eqo::oauth
