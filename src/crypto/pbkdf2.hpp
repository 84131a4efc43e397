#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::crypto {

// PBKDF2 with HMAC-SHA256 (RFC 8018): `length` bytes derived from the
// passphrase and the salt in `iterations` rounds.
Result<std::string> pbkdf2Sha256(std::string_view passphrase, std::string_view salt, int iterations,
                                 std::size_t length);

}  // namespace eqo::crypto
