#include "gateway/api/job.hpp"

#include "util/rfc3339.hpp"
#include "wacli/group_api_types.hpp"

namespace eqo::gateway::api {

Json toJson(const Job& job) {
  Json j = Json::object();
  j[wacli::kJobIdKey] = job.id;
  j["handle"] = job.handle;
  j["group"] = job.group;
  j["kind"] = job.kind;
  j[wacli::kJobStateKey] = job.state;
  if (!job.jid.empty()) j["jid"] = job.jid;
  if (!job.name.empty()) j["name"] = job.name;
  if (job.wasNew) j["created"] = *job.wasNew;
  if (!job.messageId.empty()) j["message_id"] = job.messageId;
  if (!job.error.empty()) j["error"] = job.error;
  j["created_at"] = formatRFC3339(job.created);
  j["done_at"] = formatRFC3339(job.done);
  return j;
}

}  // namespace eqo::gateway::api
