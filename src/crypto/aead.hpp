#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// A wrong key and a modified message cannot be told apart; both give this.
inline constexpr Sentinel kErrAuthFailed{"message authentication failed"};

// AES-256-GCM with the standard 12-byte nonce and 16-byte tag. Holds a copy
// of the key, wiped on destruction.
class AesGcm {
 public:
  // Fails unless the key is 32 bytes ("invalid key size N").
  static Result<AesGcm> create(std::string_view key);

  AesGcm(AesGcm&& other) noexcept;
  AesGcm& operator=(AesGcm&& other) noexcept;
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;
  ~AesGcm();

  // The ciphertext followed by the tag.
  Result<std::string> seal(std::string_view nonce, std::string_view plaintext,
                           std::string_view aad = {}) const;
  // Authenticates and decrypts `sealed` (ciphertext + tag); kErrAuthFailed
  // when it does not authenticate, also for a wrong nonce size or a message
  // too short to hold a tag.
  Result<std::string> open(std::string_view nonce, std::string_view sealed,
                           std::string_view aad = {}) const;

 private:
  explicit AesGcm(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace eqo::crypto
