#pragma once

#include <string>

#include "provider/provider.hpp"
#include "vault/store.hpp"

namespace eqo::provider {

// Refreshing a stored login without racing other eqo processes: a refresh
// that is due happens under a per-handle lock file, and inside the lock the
// record is read again so that a token another process has just obtained is
// used instead of refreshing a second time (Microsoft rotates refresh tokens,
// so parallel refreshes would also invalidate each other).
class StoredToken {
 public:
  StoredToken(vault::Store& store, const Clock& clock, std::string lockDir)
      : store_(store), clock_(clock), lockDir_(std::move(lockDir)) {}

  // A usable access token for `record`, refreshed at the provider when due
  // (or, with `force`, unless the store already holds a newer token than
  // `record`'s). `grant.record` is `record` itself when nothing changed.
  // A changed record replaces the stored one only if that still holds the
  // refresh token the refresh started from; otherwise (a `forget`, a newer
  // login) the new token is returned but not kept. `persistError` reports a
  // failed write, which does not fail the refresh.
  struct Outcome {
    provider::TokenGrant grant;
    bool changed = false;
    std::optional<Error> persistError;
  };
  Result<Outcome> refresh(const ContextPtr& context, provider::Provider& provider,
                          const provider::RecordPtr& record, bool force);

 private:
  std::string lockPath(const std::string& handle) const;

  vault::Store& store_;
  const Clock& clock_;
  std::string lockDir_;
};

}  // namespace eqo::provider
