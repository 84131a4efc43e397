/*
 * Wipes the borrowed string on destruction, so that string must outlive the guard.
 */
#include "crypto/scoped_wipe.hpp"

#include "crypto/wipe.hpp"

namespace eqo::crypto {

ScopedWipe::~ScopedWipe() {
  wipe(text_);
}

}  // namespace eqo::crypto
