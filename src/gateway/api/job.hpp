#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "util/json_output.hpp"

namespace eqo::gateway::api {

inline constexpr const char* kKindSend = "send";
inline constexpr const char* kKindCreateGroup = "create_group";

// One queued send or group creation. The mutable fields (state, jid,
// wasNew, messageId, error, done) change only under the queue's mutex.
struct Job {
  std::string id;
  std::string handle;  // whatsapp:<label>
  std::string group;   // sends; empty for a group creation
  std::string kind;
  std::string state;
  std::string jid;
  std::string name;
  std::optional<bool> wasNew;
  std::string messageId;
  std::string error;
  TimePoint created = TimePoint::min();
  TimePoint done = TimePoint::min();
  // Private: what the worker needs.
  std::string text;
  std::string file;
  std::string filename;
  std::vector<std::string> members;
  std::string description;
  std::function<void()> cleanup;
};

// The job's public fields in their order.
Json toJson(const Job& job);

}  // namespace eqo::gateway::api
