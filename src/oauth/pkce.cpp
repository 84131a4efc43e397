/*
 * Makes the values that tie one sign-in together: a random verifier, the challenge hashed from it,
 * and a separate random state of 64 hex digits.
 */
#include "oauth/pkce.hpp"

#include "crypto/base64url.hpp"
#include "crypto/digest.hpp"

namespace eqo::oauth {

Result<std::string> generateVerifier() {
  auto bytes = EQO_TRY(crypto::secureRandomBytes(64));
  return crypto::encodeBase64Url(bytes);
}

std::string challenge(std::string_view verifier) {
  return crypto::encodeBase64Url(crypto::sha256(verifier));
}

Result<std::string> generateState() {
  auto bytes = EQO_TRY(crypto::secureRandomBytes(32));
  return crypto::hexEncode(bytes);
}

}  // namespace eqo::oauth
