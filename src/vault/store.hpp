#pragma once

#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "vault/token_record.hpp"

namespace eqo::vault {

inline constexpr Sentinel kErrNotFound{"store: record not found"};
inline constexpr Sentinel kErrCorrupt{"store: corrupt record"};
inline constexpr Sentinel kErrKeychainUnavailable{"store: keychain unavailable"};
// The keyring holds (or may hold) the master key but is locked. Never a
// reason to create a new key: that would orphan every existing vault.
inline constexpr Sentinel kErrKeychainLocked{"store: keychain locked"};

// The token vault as the rest of the program sees it.
class Store {
 public:
  virtual ~Store() = default;
  // kErrNotFound for an absent handle (the file is left untouched).
  virtual Result<> remove(const ContextPtr& context, const std::string& handle) = 0;
  // A freshly decoded record, or kErrNotFound.
  virtual Result<TokenRecord> get(const ContextPtr& context, const std::string& handle) = 0;
  // Every record, in no particular order; a missing file gives none.
  virtual Result<std::vector<TokenRecord>> list(const ContextPtr& context) = 0;
  // Sets record.handle, then inserts or replaces the entry under it.
  virtual Result<> put(const ContextPtr& context, TokenRecord& record) = 0;
};

}  // namespace eqo::vault
