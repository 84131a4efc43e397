#pragma once

#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "vault/token_record.hpp"

namespace eqo::vault {

inline constexpr Sentinel kErrNotFound{"store: record not found"};
inline constexpr Sentinel kErrCorrupt{"store: corrupt record"};
inline constexpr Sentinel kErrStoreKeyringUnavailable{"store: keychain unavailable"};
// The keyring holds (or may hold) the master key but is locked. Never a
// reason to create a new key: that would orphan every existing vault.
inline constexpr Sentinel kErrStoreKeyringLocked{"store: keychain locked"};

// The token vault as the rest of the program sees it.
class Store {
 public:
  virtual ~Store() = default;
  // Obtains the master key now (creating it in the keyring when there is
  // none yet), so that a caller can fail before work that a write at the
  // end would otherwise lose.
  virtual Result<> checkKey(const ContextPtr& /*context*/) { return {}; }
  // kErrNotFound for an absent handle (the file is left untouched).
  virtual Result<> remove(const ContextPtr& context, const std::string& handle) = 0;
  // A freshly decoded record, or kErrNotFound.
  virtual Result<TokenRecord> get(const ContextPtr& context, const std::string& handle) = 0;
  // Every record, in no particular order; a missing file gives none.
  virtual Result<std::vector<TokenRecord>> list(const ContextPtr& context) = 0;
  // Sets record.handle, then inserts or replaces the entry under it.
  virtual Result<> put(const ContextPtr& context, TokenRecord& record) = 0;
  // Sets record.handle, then replaces the entry under it only while that
  // entry still holds `refreshToken`, the one `record` was obtained with;
  // checked and written as one step. False, with nothing written, when the
  // entry is gone or holds another refresh token: a later `remove` or a newer
  // login is never undone by a write-back.
  virtual Result<bool> replaceIfUnchanged(const ContextPtr& context, TokenRecord& record,
                                          const std::string& refreshToken) = 0;
};

}  // namespace eqo::vault
