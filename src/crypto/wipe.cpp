#include "crypto/wipe.hpp"

#include <openssl/crypto.h>

namespace eqo::crypto {

void wipe(std::string& secret) {
  // Must come before clear(), which would reduce size() to 0.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace eqo::crypto
