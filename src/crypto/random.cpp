/*
 * Fills a string with OpenSSL's random bytes, or reports its error.
 */
#include "crypto/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "crypto/openssl_error.hpp"

namespace eqo::crypto {

Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // Without a result of 1 the buffer may still be zeros.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return fail(opensslError("random source"));
  }
  return out;
}

}  // namespace eqo::crypto
