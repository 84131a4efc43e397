#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/api/send_queue.hpp"
#include "gateway/ip_range.hpp"
#include "gateway/log.hpp"
#include "gateway/router.hpp"
#include "gateway/status_client.hpp"
#include "gateway/supervisor.hpp"
#include "net/http_client.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "wacli/group_api_types.hpp"
#include "wacli/json_call.hpp"

namespace eqo::gateway::api {

// One request to the group API, detached from its connection so that it can
// be served off the event loop (and replayed in-process by the MCP endpoint).
struct ApiRequest {
  std::string method;
  std::string target;  // path and query
  std::string authorization;
  std::string contentType;
  std::string host;
  std::optional<std::string> origin;
  std::string body;
  // A large body is kept on disk instead of in `body`, which is then empty.
  std::shared_ptr<const SpooledBody> spooledBody;
  bool bodyTooLarge = false;
  Status status;  // the gateway's state when the request arrived
  // When set, a download is answered through it, streamed from the file,
  // and the route's own answer is to be dropped. May be called off the loop.
  std::function<void(FileResponse)> streamFile;
};

struct ApiConfig {
  std::vector<SyncedAccount> handles;
  std::vector<std::string> groups;  // the allow-list; empty: any @g.us group
  std::string apiAddr;
  std::string apiToken;  // empty: no bearer check
  std::chrono::nanoseconds sendGap{};
  FetchPolicy fetchPolicy;  // where URL attachments may come from
};

// Runs `operation` while the label's syncer is stopped; blocks until done.
using ExclusiveFn =
    std::function<Result<>(const std::string& label, std::function<Result<>()> operation)>;

struct ApiDeps {
  proc::Runner& runner;
  net::HttpClient& http;
  const Clock& clock;
  std::string wacli;
  LogFn log;
  ExclusiveFn exclusive;
};

// The group API: its routes, the send queue and the jobs. Every handler is
// synchronous and thread-safe; callers run it off the event loop.
class GroupApi {
 public:
  GroupApi(ApiConfig config, ApiDeps deps);

  // Serves one request. `internal` requests (the MCP endpoint's replays)
  // skip the Host and Origin checks, which their outer request passed.
  HttpResponse serve(const ContextPtr& context, const ApiRequest& request, bool internal = false);

  // The Host, Origin and bearer checks every route starts with; an answer
  // when the request is refused.
  std::optional<HttpResponse> refuse(const ApiRequest& request, bool internal) const;

  // Starts the send queue; jobs end with `context`.
  void start(const ContextPtr& context, QueueLoop where) {
    workerContext_ = context;
    queue_.start(std::move(where));
  }
  void stop() { queue_.stop(); }

  const ApiConfig& config() const { return config_; }
  bool hasLabel(std::string_view label) const;
  Result<std::vector<wacli::Group>> listGroups(const ContextPtr& context, const std::string& label);

 private:
  HttpResponse route(const ContextPtr& context, const ApiRequest& request);
  HttpResponse handleGroups(const ContextPtr& context, const std::string& label);
  HttpResponse handleCreateGroup(const ContextPtr& context, const std::string& label,
                                 const ApiRequest& request);
  HttpResponse handleRead(const ContextPtr& context, const ApiRequest& request,
                          const std::string& label, const std::string& group);
  HttpResponse handleMedia(const ContextPtr& context, const ApiRequest& request,
                           const std::string& label, const std::string& group,
                           const std::string& id);
  HttpResponse handleSend(const ContextPtr& context, const ApiRequest& request,
                          const std::string& label, const std::string& group);
  HttpResponse handleJob(const std::string& id);
  HttpResponse queued(std::shared_ptr<Job> job);

  Result<> runJob(const ContextPtr& context, const std::shared_ptr<Job>& job);
  Result<> send(const ContextPtr& context, const std::shared_ptr<Job>& job);
  Result<> createGroup(const ContextPtr& context, const std::shared_ptr<Job>& job);
  std::string account(std::string_view label) const;
  std::shared_ptr<Job> newJob(const std::string& label, const char* kind);

  ApiConfig config_;
  ApiDeps deps_;
  wacli::JsonCall wacli_;
  ContextPtr workerContext_;
  SendQueue queue_;
};

// The label of a handle given with or without its `whatsapp:` prefix.
std::string labelOf(std::string_view handle);

// An error answer: {"error": message} with the status.
HttpResponse apiError(http::status status, std::string_view message);

}  // namespace eqo::gateway::api
