/*
 * Derives a key from a passphrase through OpenSSL, which writes straight into the returned string.
 */
#include "crypto/pbkdf2.hpp"

#include <openssl/evp.h>

#include "crypto/openssl_error.hpp"

namespace eqo::crypto {

// The salt, iteration count and length must be the same again to get the same key from a
// passphrase.
Result<std::string> pbkdf2Sha256(std::string_view passphrase, std::string_view salt, int iterations,
                                 std::size_t length) {
  std::string key(length, '\0');
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    return fail(opensslError("pbkdf2"));
  }
  return key;
}

}  // namespace eqo::crypto
