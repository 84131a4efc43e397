/*
 * Keeps secrets in a map keyed by service and account, in place of a system keyring, and counts
 * the calls. A test sets the public fields to choose failures and reads them afterwards to see
 * what happened; a chosen error returns before the map is touched.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vault/keyring.hpp"

namespace eqo::testing {

// An in-memory keyring whose failures a test chooses.
class MemoryKeyring final : public vault::Keyring {
 public:
  Result<std::string> read(const std::string& service, const std::string& account) override {
    // Counted before the error check, so failed attempts are included.
    ++reads;
    if (readError) return fail(*readError);
    auto it = secrets.find({service, account});
    if (it == secrets.end()) return fail(vault::kErrNoSuchSecret);
    return it->second;
  }

  Result<> store(const std::string& service, const std::string& account,
                 const std::string& secret) override {
    ++stores;
    if (storeError) return fail(*storeError);
    // A keyring that claims success yet keeps something else.
    secrets[{service, account}] = forgetStores ? "forgotten" : secret;
    return {};
  }

  std::map<std::pair<std::string, std::string>, std::string> secrets;
  std::optional<Error> readError;
  std::optional<Error> storeError;
  // When set, store() reports success but a later read() returns "forgotten", which code notices
  // only by reading back.
  bool forgetStores = false;
  int reads = 0;
  int stores = 0;
};

}  // namespace eqo::testing
