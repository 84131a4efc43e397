#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::oauth {

// The identity members of an ID token's payload.
struct Claims {
  std::string sub;
  std::string email;
  std::string upn;
  std::string preferredUsername;
};

// Decodes the payload of an ID token. The signature and the time claims are
// not checked: the claims only name the account of a login that the token
// endpoint itself just handed over.
Result<Claims> parseClaims(std::string_view idToken);

}  // namespace eqo::oauth
