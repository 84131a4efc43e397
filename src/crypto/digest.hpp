#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::crypto {

// The 32-byte SHA-256 digest of `data`.
std::string sha256(std::string_view data);

// The 32-byte HMAC-SHA256 of `data` under `key`.
std::string hmacSha256(std::string_view key, std::string_view data);

// `count` bytes from the operating system's secure random source.
Result<std::string> secureRandomBytes(std::size_t count);

// Lower-case hexadecimal text of `bytes`.
std::string hexEncode(std::string_view bytes);

// True when both texts have the same length and bytes; the time taken does
// not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace eqo::crypto
