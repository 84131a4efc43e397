#pragma once

#include <string>

namespace eqo::crypto {

// Overwrites a secret's bytes (in a way the compiler cannot drop) and empties
// it.
void wipe(std::string& secret);

}  // namespace eqo::crypto
