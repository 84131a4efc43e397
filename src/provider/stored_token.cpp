#include "provider/stored_token.hpp"

#include <fmt/format.h>

#include "provider/login_record.hpp"
#include "util/file_lock.hpp"
#include "vault/handle_digest.hpp"

namespace eqo::provider {

std::string StoredToken::lockPath(const std::string& handle) const {
  // A digest, not the label itself: any valid label must fit in a file name.
  return lockDir_ + "/refresh-" + vault::handleDigest(handle) + ".lock";
}

Result<StoredToken::Outcome> StoredToken::refresh(const ContextPtr& context,
                                                  provider::Provider& provider,
                                                  const provider::RecordPtr& record, bool force) {
  if (!force && provider::stillValid(*record, clock_.now())) {
    return Outcome{{record->accessToken, record}, false, std::nullopt};
  }
  auto lock = FileLock::acquire(
      context, lockPath(record->handleString()),
      {.waitPrefix = fmt::format("waiting for the refresh lock of {}", record->handleString())});
  if (!lock) return fail(lock.error());

  // Whatever another process stored while we waited wins over our copy.
  provider::RecordPtr current = record;
  if (auto stored = store_.get(context, record->handleString()); stored) {
    if (stored->accessToken != record->accessToken ||
        stored->refreshToken != record->refreshToken) {
      current = std::make_shared<const vault::TokenRecord>(std::move(*stored));
      force = false;
    }
  }
  provider::RecordPtr asked = current;
  if (force) {
    auto expired = std::make_shared<vault::TokenRecord>(*current);
    expired->expiresAt = kZeroTime;
    asked = expired;
  }
  auto grant = provider.refresh(context, asked);
  if (!grant) return fail(grant.error());

  Outcome outcome{*grant, grant->record != record, std::nullopt};
  if (grant->record != asked) {
    // Written back only over the record it came from: a `forget` or a new
    // login meanwhile wins, and this token serves the caller alone.
    vault::TokenRecord updated = *grant->record;
    updated.accessToken = grant->accessToken;
    auto written = store_.replaceIfUnchanged(context, updated, current->refreshToken);
    if (!written) outcome.persistError = written.error();
  }
  return outcome;
}

}  // namespace eqo::provider
