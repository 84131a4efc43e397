/*
 * Turns the gateway's status into JSON and back, and fetches it over HTTP from a running gateway.
 * The writer leaves out some empty fields and the reader fills in defaults, so the two must change
 * together. Parsing helpers report bad input by throwing JSON exceptions, which statusFromJson()
 * turns into an error result. The probe builds on fetchStatus() and reduces its answer to a yes or
 * no for one handle.
 */
#include "gateway/status_client.hpp"

#include <chrono>

#include "util/json_integer.hpp"
#include "util/json_member.hpp"
#include "util/rfc3339.hpp"

namespace eqo::gateway {
namespace {

constexpr auto kStatusTimeout = std::chrono::milliseconds(750);

std::string timeText(TimePoint t) {
  return formatRFC3339(t);
}

// Absent, null and the zero time all read as never set.
TimePoint readTime(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return kZeroTime;
  auto parsed = parseRFC3339(it->get<std::string>());
  // Thrown as a JSON exception so that the one catch in statusFromJson() handles a bad time like
  // any other malformed member. A member that isn't a string throws from get() and ends up there
  // too.
  if (!parsed) throw Json::other_error::create(501, parsed.error().message(), nullptr);
  // toJson() writes a time that was never set as text instead of leaving it out, so that text has
  // to be mapped back to kZeroTime here.
  if (formatsAsZeroTime(*parsed)) return kZeroTime;
  return *parsed;
}

HandleStatus handleFromJson(const Json& j) {
  HandleStatus h;
  h.handle = memberOr<std::string>(j, "handle");
  h.account = memberOr<std::string>(j, "account");
  h.running = memberOr<bool>(j, "running");
  h.pid = integerMemberOr<int>(j, "pid");
  h.startedAt = readTime(j, "started_at");
  h.lastEventAt = readTime(j, "last_event_at");
  h.events = integerMemberOr<std::int64_t>(j, "events");
  h.restarts = integerMemberOr<int>(j, "restarts");
  h.lastExit = memberOr<std::string>(j, "last_exit");
  h.blockedBy = integerMemberOr<int>(j, "blocked_by_pid");
  h.subscribers = memberOr<std::vector<std::string>>(j, "subscribers");
  return h;
}

}  // namespace

const HandleStatus* Status::find(std::string_view handle) const {
  for (const auto& h : handles) {
    // The pointer leads into this Status and is valid only as long as its handle list lives
    // unchanged.
    if (h.handle == handle) return &h;
  }
  return nullptr;
}

Json toJson(const HandleStatus& h) {
  Json j = Json::object();
  j["handle"] = h.handle;
  j["account"] = h.account;
  j["running"] = h.running;
  // Zero stands for no process and is left out, as are an empty last exit and a zero blocking pid
  // below.
  if (h.pid != 0) j["pid"] = h.pid;
  j["started_at"] = timeText(h.startedAt);
  j["last_event_at"] = timeText(h.lastEventAt);
  j["events"] = h.events;
  j["restarts"] = h.restarts;
  if (!h.lastExit.empty()) j["last_exit"] = h.lastExit;
  if (h.blockedBy != 0) j["blocked_by_pid"] = h.blockedBy;
  j["subscribers"] = h.subscribers;
  return j;
}

Json toJson(const Status& s) {
  Json j = Json::object();
  j["pid"] = s.pid;
  j["since"] = timeText(s.since);
  Json handles = Json::array();
  for (const auto& h : s.handles) handles.push_back(toJson(h));
  j["handles"] = std::move(handles);
  return j;
}

Result<Status> statusFromJson(std::string_view text) {
  try {
    Json doc = Json::parse(text);
    // Text such as "[]" or "3" is valid JSON and passes parse(), so the type is checked before
    // members are read.
    if (!doc.is_object()) return failf("expected a JSON object");
    Status s;
    s.pid = integerMemberOr<int>(doc, "pid");
    s.since = readTime(doc, "since");
    // A document without "handles" gives a status with an empty list, not an error.
    for (const auto& entry : memberOr<Json>(doc, "handles", Json::array())) {
      s.handles.push_back(handleFromJson(entry));
    }
    return s;
  } catch (const Json::exception& e) {
    return failf("{}", e.what());
  }
}

Result<Status> fetchStatus(const ContextPtr& context, net::HttpClient& http,
                           std::string_view address) {
  std::string addr(address.empty() ? kDefaultLoopbackAddr : address);
  // Limits the request to 750 ms, within whatever the caller's context still allows, so a gateway
  // that hangs can't hold the caller up for long.
  auto limited = Context::withTimeout(context, kStatusTimeout);
  net::Request request;
  request.method = "GET";
  request.url = "http://" + addr + "/status";
  request.direct = true;
  auto response = http.send(limited, request);
  // Any failure to get a response, a timeout included, is reported as a gateway that isn't
  // running; the underlying error is dropped.
  if (!response) return failf("eqo serve is not running");
  auto status = statusFromJson(response->body);
  if (!status) return fail(Error::wrap("eqo serve status", status.error()));
  return status;
}

std::function<bool(const ContextPtr&, const std::string& handle)> syncingProbe(
    net::HttpClient& http) {
  // The client is captured by reference, so it must outlive the returned function. Each call makes
  // a new request to the default address; nothing is cached.
  return [&http](const ContextPtr& context, const std::string& handle) {
    auto status = fetchStatus(context, http);
    // No usable status counts as not syncing, so callers can't tell a stopped gateway from a
    // stopped syncer.
    if (!status) return false;
    const HandleStatus* entry = status->find(handle);
    return entry != nullptr && entry->running;
  };
}

}  // namespace eqo::gateway
