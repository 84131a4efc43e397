#include "wacli/group_api_types.hpp"

#include "util/json_member.hpp"

namespace eqo::wacli {

std::optional<std::string> textMember(const Json& object, std::string_view key) {
  const Json* value = memberIgnoringCase(object, key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<Group>> readGroups(const Json& list) {
  std::vector<Group> groups;
  if (list.is_null()) return groups;
  if (!list.is_array()) return std::nullopt;
  for (const Json& entry : list) {
    if (entry.is_null()) {
      groups.emplace_back();
      continue;
    }
    if (!entry.is_object()) return std::nullopt;
    auto jid = textMember(entry, "JID");
    auto name = textMember(entry, "Name");
    if (!jid || !name) return std::nullopt;
    groups.push_back(Group{std::move(*jid), std::move(*name)});
  }
  return groups;
}

Json groupListAnswer(const std::vector<Group>& groups, const std::string& handle) {
  Json list = Json::array();
  for (const auto& group : groups) list.push_back(Json{{"jid", group.jid}, {"name", group.name}});
  Json body = Json::object();
  body["groups"] = std::move(list);
  body["handle"] = handle;
  return body;
}

std::optional<std::vector<Group>> readGroupListAnswer(std::string_view body) {
  Json doc = Json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const Json* list = memberIgnoringCase(doc, "groups");
  if (list == nullptr) return std::vector<Group>{};
  return readGroups(*list);
}

Json toJson(const SendBody& body) {
  return Json{{"filename", body.filename}, {"text", body.text}, {"url", body.url}};
}

std::optional<SendBody> readSendBody(const Json& body) {
  auto text = textMember(body, "text");
  auto url = textMember(body, "url");
  auto filename = textMember(body, "filename");
  if (!text || !url || !filename) return std::nullopt;
  return SendBody{std::move(*text), std::move(*url), std::move(*filename)};
}

JobAnswer readJobAnswer(std::string_view body) {
  Json doc = Json::parse(body, nullptr, false);
  if (!doc.is_object()) return {};
  return JobAnswer{textMember(doc, kJobIdKey).value_or(""),
                   textMember(doc, kJobStateKey).value_or("")};
}

}  // namespace eqo::wacli
