#pragma once

#include <string>
#include <vector>

#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"
#include "util/rfc3339.hpp"

namespace eqo::vault {

// One stored OAuth login.
struct TokenRecord {
  std::string provider;  // "google" or "ms"
  std::string label;
  std::string handle;   // provider + ":" + label, recomputed on every write
  std::string subject;  // e-mail address or user principal name; may be empty
  std::string tenant;   // Microsoft tenant used at login; empty otherwise
  std::string refreshToken;
  std::string accessToken;
  TimePoint expiresAt = kZeroTime;  // already shortened by the refresh margin
  std::vector<std::string> scopes;  // full scope strings, no duplicates
  TimePoint issuedAt = kZeroTime;

  std::string handleString() const { return provider + ":" + label; }
  bool operator==(const TokenRecord&) const = default;
};

// The record's JSON object, shared by the credential file and the bundles:
// keys in a fixed order, `tenant` only when set, timestamps in RFC 3339 and
// an empty scope list as null.
Json toJson(const TokenRecord& record);
// Reads what toJson writes. Missing keys keep their zero values and unknown
// keys are ignored; a value of the wrong type is an error naming its key.
Result<TokenRecord> recordFromJson(const Json& object);
// The same from a document parsed without keeping key order, which reads a
// large object in linear time.
Result<TokenRecord> recordFromJson(const nlohmann::json& object);

}  // namespace eqo::vault
