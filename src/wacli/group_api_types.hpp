#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_output.hpp"

namespace eqo::wacli {

// A WhatsApp group: as wacli lists it ("JID", "Name") and as the group API
// shows it ("jid", "name").
struct Group {
  std::string jid;
  std::string name;
};

// A text member: absent or null is empty; another type does not decode.
std::optional<std::string> textMember(const Json& object, std::string_view key);

// A list of groups: null is none, a null entry an empty group; nullopt when
// it is not such a list. Reads wacli's `groups list` data and the API's
// answer alike.
std::optional<std::vector<Group>> readGroups(const Json& list);

// The answer to GET /v1/<label>/groups: {"groups": [{"jid", "name"}], "handle"}.
Json groupListAnswer(const std::vector<Group>& groups, const std::string& handle);
// Its groups; nullopt when the body does not read.
std::optional<std::vector<Group>> readGroupListAnswer(std::string_view body);

// The JSON body of POST /v1/<label>/groups/<jid>/send.
struct SendBody {
  std::string text;
  std::string url;  // an http(s) file to attach, fetched by the gateway
  std::string filename;
};
Json toJson(const SendBody& body);
// nullopt when a member is there but not text.
std::optional<SendBody> readSendBody(const Json& body);

// A job as GET /v1/jobs/<id> and a queued send show it: the members a
// client follows. The gateway writes the other members beside them.
inline constexpr const char* kJobIdKey = "job_id";
inline constexpr const char* kJobStateKey = "state";
struct JobAnswer {
  std::string id;     // empty when the answer names none
  std::string state;  // empty when the answer gives none
};
JobAnswer readJobAnswer(std::string_view body);

}  // namespace eqo::wacli
