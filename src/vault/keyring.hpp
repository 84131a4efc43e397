#pragma once

#include <string>

#include "util/error.hpp"

namespace eqo::vault {

// Outcomes of a keyring call that callers act on. Any other failure is a
// plain error.
inline constexpr Sentinel kErrNoSuchSecret{"no such secret in the keyring"};
// The secret may exist but cannot be read until the user unlocks the keyring.
inline constexpr Sentinel kErrKeyringLocked{"keyring is locked"};
// No keyring service to talk to (no session bus, no Secret Service on it).
inline constexpr Sentinel kErrKeyringUnavailable{"keyring unavailable"};
// The keyring runs but has no default collection to store a secret in.
inline constexpr Sentinel kErrKeyringNoCollection{"keyring has no default collection"};

// The system keyring, reduced to what the vault needs: one secret text per
// service and account.
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual Result<std::string> read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the secret.
  virtual Result<> store(const std::string& service, const std::string& account,
                         const std::string& secret) = 0;
};

}  // namespace eqo::vault
