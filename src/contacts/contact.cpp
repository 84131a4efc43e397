#include "contacts/contact.hpp"

#include "util/casefold.hpp"
#include "util/trim.hpp"

namespace eqo::contacts {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Json stringList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

// A list of texts; null or absent reads as empty.
std::vector<std::string> readStrings(const Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  for (const auto& item : *it) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

Json toJson(const Contact& contact) {
  Json out = Json::object();
  out["name"] = contact.name;
  if (!contact.whatsapp.empty()) {
    Json list = Json::array();
    for (const auto& wa : contact.whatsapp) {
      Json item{{"handle", wa.handle}, {"jid", wa.jid}};
      // Written only when true; the reader takes a missing flag as false.
      if (wa.group) item["group"] = true;
      list.push_back(std::move(item));
    }
    out["whatsapp"] = std::move(list);
  }
  if (!contact.emails.empty()) out["emails"] = stringList(contact.emails);
  if (!contact.teams.empty()) out["teams"] = stringList(contact.teams);
  // Unlike the other lists, this one is written even when empty.
  out["sources"] = stringList(contact.sources);
  return out;
}

Json toJson(const Match& match) {
  Json out = toJson(match.contact);
  out["score"] = match.score;
  return out;
}

Result<Contact> contactFromJson(const Json& value) {
  try {
    if (!value.is_object()) return failf("contact is not an object");
    Contact contact;
    // The default covers a missing key only. A name of another type, null included, throws and
    // fails the whole contact.
    contact.name = value.value("name", std::string());
    if (auto it = value.find("whatsapp"); it != value.end() && !it->is_null()) {
      for (const auto& item : *it) {
        contact.whatsapp.push_back({item.value("handle", std::string()),
                                    item.value("jid", std::string()), item.value("group", false)});
      }
    }
    contact.emails = readStrings(value, "emails");
    contact.teams = readStrings(value, "teams");
    contact.sources = readStrings(value, "sources");
    return contact;
  } catch (const Json::exception& e) {
    return failf("{}", e.what());
  }
}

// A blank is held back until the next visible character arrives, so none is written at the end: "
// Ann \t Lee " becomes "Ann Lee".
std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (char c : text) {
    if (isSpace(c)) {
      // With nothing written yet the run is leading white space and is forgotten.
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

std::string normName(std::string_view name) {
  return lowerCase(collapseSpace(name));
}

// "+41 79-123" passes and "Ann 2" does not. Empty text and a lone "+" pass as well, which lets
// callers reject missing names with the same test.
bool isNumberish(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  text = trimSpace(text);
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != ' ' && c != '-') return false;
  }
  return true;
}

}  // namespace eqo::contacts
