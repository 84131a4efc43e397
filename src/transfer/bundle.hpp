#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"
#include "util/rfc3339.hpp"
#include "vault/token_record.hpp"

namespace eqo::transfer {

inline constexpr int kBundleVersion = 1;

// What travels from one machine to another: OAuth logins, the OAuth client
// settings that go with them, GitHub bindings and the contact cache.
// WhatsApp links never travel; they belong to one device.
struct Bundle {
  int version = kBundleVersion;
  TimePoint created = kZeroTime;
  std::string fromHost;
  std::vector<vault::TokenRecord> records;
  std::map<std::string, config::ProviderConfig> google;
  std::map<std::string, config::ProviderConfig> microsoft;
  std::map<std::string, config::IdentityConfig> github;
  // The contact cache file's document, carried as it is.
  std::optional<Json> contacts;
};

// The payload's JSON object; empty maps and contacts are left out.
Json toJson(const Bundle& bundle);
// Reads what toJson writes; a value of the wrong type is an error.
Result<Bundle> bundleFromJson(const Json& document);

}  // namespace eqo::transfer
