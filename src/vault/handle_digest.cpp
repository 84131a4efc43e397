/*
 * Turns a handle into its SHA-256 digest, written as hex text.
 */
#include "vault/handle_digest.hpp"

#include "crypto/digest.hpp"

namespace eqo::vault {

std::string handleDigest(std::string_view handle) {
  return crypto::hexEncode(crypto::sha256(handle));
}

}  // namespace eqo::vault
