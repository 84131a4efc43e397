/*
 * Turns OpenSSL's queued error into an Error under the caller's label.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

namespace eqo::crypto {

Error opensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // Zero means the queue was empty, so no reason can be given.
  if (code == 0) return errorf("{}: failed", what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return errorf("{}: {}", what, text);
}

}  // namespace eqo::crypto
