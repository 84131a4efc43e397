#include "vault/token_record.hpp"

#include "base/handle.hpp"
#include "util/json_member.hpp"
#include "util/quote.hpp"

namespace eqo::vault {
namespace {

template <typename Document>
Result<> readString(const Document& object, const char* key, std::string& into) {
  // Two layers: a failed result means the wrong type, an empty optional means there is nothing to
  // copy and `into` keeps what it held.
  auto value = optionalMember<std::string>(object, key);
  if (!value) return failf("{}: not a string", key);
  if (*value) into = std::move(**value);
  return {};
}

template <typename Document>
Result<> readTime(const Document& object, const char* key, TimePoint& into) {
  std::string text;
  EQO_CHECK(readString(object, key, text));
  // An absent key and an empty string both end here, leaving the time as it was.
  if (text.empty()) return {};
  auto parsed = parseRFC3339(text);
  if (!parsed) return fail(wrapf(parsed.error(), "{}", key));
  into = *parsed;
  return {};
}

template <typename Document>
Result<> readScopes(const Document& object, std::vector<std::string>& into) {
  auto it = object.find("scopes");
  // Null is accepted because `toJSON` writes an empty list that way.
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) return fail(Error("scopes: not a list"));
  for (const auto& scope : *it) {
    // Scopes read so far stay in `into`; `decodeRecord` drops the whole record on this error.
    if (!scope.is_string()) return fail(Error("scopes: not a list of strings"));
    into.push_back(scope.template get<std::string>());
  }
  return {};
}

template <typename Document>
Result<TokenRecord> decodeRecord(const Document& object) {
  if (!object.is_object()) return fail(Error("record: not an object"));
  TokenRecord record;
  EQO_CHECK(readString(object, "provider", record.provider));
  EQO_CHECK(readString(object, "label", record.label));
  EQO_CHECK(readString(object, "handle", record.handle));
  EQO_CHECK(readString(object, "sub", record.subject));
  EQO_CHECK(readString(object, "tenant", record.tenant));
  EQO_CHECK(readString(object, "refresh_token", record.refreshToken));
  EQO_CHECK(readString(object, "access_token", record.accessToken));
  EQO_CHECK(readTime(object, "expires_at", record.expiresAt));
  EQO_CHECK(readScopes(object, record.scopes));
  EQO_CHECK(readTime(object, "issued_at", record.issuedAt));
  // Handles name files and reach other programs: nothing outside their
  // grammar gets in, whoever wrote the record.
  if (!isValidHandle(record.handleString())) {
    // The text checked is built from provider and label, such as "google:work"; the stored
    // `handle` member is kept as read and not compared.
    return failf("handle {} is not of the form provider:label", quote(record.handleString()));
  }
  return record;
}

}  // namespace

Json toJson(const TokenRecord& record) {
  Json out = Json::object();
  out["provider"] = record.provider;
  out["label"] = record.label;
  out["handle"] = record.handle;
  out["sub"] = record.subject;
  if (!record.tenant.empty()) out["tenant"] = record.tenant;
  out["refresh_token"] = record.refreshToken;
  out["access_token"] = record.accessToken;
  out["expires_at"] = formatRFC3339(record.expiresAt);
  out["scopes"] = record.scopes.empty() ? Json(nullptr) : Json(record.scopes);
  out["issued_at"] = formatRFC3339(record.issuedAt);
  return out;
}

Result<TokenRecord> recordFromJson(const Json& object) {
  return decodeRecord(object);
}

Result<TokenRecord> recordFromJson(const nlohmann::json& object) {
  return decodeRecord(object);
}

}  // namespace eqo::vault
