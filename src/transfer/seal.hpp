#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "transfer/bundle.hpp"
#include "util/error.hpp"

namespace eqo::transfer {

// The sealed file: magic, salt, nonce, then AES-256-GCM ciphertext and tag
// of the compact JSON payload, authenticated together with the magic.
inline constexpr std::string_view kBundleMagic{"EQOBUNDLE1\n"};
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr int kKdfIterations = 600'000;

// The 32-byte key for a passphrase and salt (PBKDF2-HMAC-SHA256).
Result<std::string> deriveKey(std::string_view passphrase, std::string_view salt);

// "empty passphrase" for an empty one; random and cipher failures as they are.
Result<std::string> seal(const Bundle& bundle, std::string_view passphrase);

// "not an eqo bundle", "bundle is truncated", "wrong passphrase, or the
// bundle was modified", "bundle payload: …" or the unsupported-version text.
Result<Bundle> open(std::string_view sealed, std::string_view passphrase);

}  // namespace eqo::transfer
