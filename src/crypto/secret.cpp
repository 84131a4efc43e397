/*
 * Wipes the owned string in the destructor body, before the member releases its memory.
 */
#include "crypto/secret.hpp"

#include "crypto/wipe.hpp"

namespace eqo::crypto {

Secret::~Secret() {
  wipe(text_);
}

}  // namespace eqo::crypto
