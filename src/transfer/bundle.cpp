#include "transfer/bundle.hpp"

namespace eqo::transfer {
namespace {

Json providerJSON(const config::ProviderConfig& entry) {
  return Json{{"ClientID", entry.clientId},
              {"ClientSecret", entry.clientSecret},
              {"ProjectID", entry.projectId},
              {"Tenant", entry.tenant}};
}

Json identityJSON(const config::IdentityConfig& entry) {
  return Json{{"Account", entry.account}, {"Login", entry.login}};
}

template <typename Entry, typename Encode>
Json mapJSON(const std::map<std::string, Entry>& entries, Encode encode) {
  // Starts as an explicit object because a default Json is null, and an empty map would then
  // encode as null.
  Json object = Json::object();
  for (const auto& [label, entry] : entries) object[label] = encode(entry);
  return object;
}

Result<std::string> textMember(const Json& object, const char* key) {
  auto it = object.find(key);
  // Absent, null and "" all come back as an empty string, so callers can't tell them apart.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return failf("{}: not a string", key);
  return it->get<std::string>();
}

Result<config::ProviderConfig> providerFromJson(const Json& object) {
  if (!object.is_object()) return failf("not an object");
  config::ProviderConfig entry;
  entry.clientId = EQO_TRY(textMember(object, "ClientID"));
  entry.clientSecret = EQO_TRY(textMember(object, "ClientSecret"));
  entry.projectId = EQO_TRY(textMember(object, "ProjectID"));
  entry.tenant = EQO_TRY(textMember(object, "Tenant"));
  return entry;
}

Result<config::IdentityConfig> identityFromJson(const Json& object) {
  if (!object.is_object()) return failf("not an object");
  config::IdentityConfig entry;
  entry.account = EQO_TRY(textMember(object, "Account"));
  entry.login = EQO_TRY(textMember(object, "Login"));
  return entry;
}

template <typename Entry, typename Decode>
Result<std::map<std::string, Entry>> mapFromJson(const Json& document, const char* key,
                                                 Decode decode) {
  std::map<std::string, Entry> entries;
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return entries;
  if (!it->is_object()) return failf("{}: not an object", key);
  for (const auto& [label, value] : it->items()) {
    auto entry = decode(value);
    if (!entry) return fail(wrapf(entry.error(), "{}.{}", key, label));
    entries.emplace(label, std::move(*entry));
  }
  return entries;
}

Result<std::vector<vault::TokenRecord>> recordsFromJson(const Json& document) {
  std::vector<vault::TokenRecord> records;
  auto it = document.find("records");
  if (it == document.end() || it->is_null()) return records;
  if (!it->is_array()) return failf("records: not a list");
  for (const Json& item : *it) {
    if (!item.is_object()) return failf("records: an entry is not an object");
    records.push_back(EQO_TRY(vault::recordFromJson(item)));
  }
  return records;
}

}  // namespace

Json toJson(const Bundle& bundle) {
  Json records = Json::array();
  for (const auto& record : bundle.records) records.push_back(vault::toJson(record));
  Json document{{"version", bundle.version},
                {"created", formatRFC3339(bundle.created)},
                {"from_host", bundle.fromHost},
                {"records", std::move(records)}};
  if (!bundle.google.empty()) document["google"] = mapJSON(bundle.google, providerJSON);
  if (!bundle.microsoft.empty()) document["microsoft"] = mapJSON(bundle.microsoft, providerJSON);
  if (!bundle.github.empty()) document["github"] = mapJSON(bundle.github, identityJSON);
  if (bundle.contacts && !bundle.contacts->is_null()) document["contacts"] = *bundle.contacts;
  return document;
}

Result<Bundle> bundleFromJson(const Json& document) {
  if (!document.is_object()) return failf("not a JSON object");
  Bundle bundle;
  auto version = document.find("version");
  if (version != document.end()) {
    if (!version->is_number_integer()) return failf("version: not an integer");
    bundle.version = version->get<int>();
  } else {
    bundle.version = 0;
  }
  std::string created = EQO_TRY(textMember(document, "created"));
  if (!created.empty()) {
    auto parsed = parseRFC3339(created);
    if (!parsed) return fail(wrapf(parsed.error(), "created"));
    bundle.created = *parsed;
  }
  bundle.fromHost = EQO_TRY(textMember(document, "from_host"));
  bundle.records = EQO_TRY(recordsFromJson(document));
  bundle.google =
      EQO_TRY((mapFromJson<config::ProviderConfig>(document, "google", providerFromJson)));
  bundle.microsoft =
      EQO_TRY((mapFromJson<config::ProviderConfig>(document, "microsoft", providerFromJson)));
  bundle.github =
      EQO_TRY((mapFromJson<config::IdentityConfig>(document, "github", identityFromJson)));
  auto contacts = document.find("contacts");
  if (contacts != document.end() && !contacts->is_null()) bundle.contacts = *contacts;
  return bundle;
}

}  // namespace eqo::transfer
