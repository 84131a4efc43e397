#pragma once

#include <string>
#include <string_view>

namespace eqo::vault {

// A fixed-length name for `handle` that is safe in a file name whatever the
// label holds: the SHA-256 digest in lower-case hex (64 characters).
std::string handleDigest(std::string_view handle);

}  // namespace eqo::vault
