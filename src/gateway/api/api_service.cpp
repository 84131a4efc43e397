#include "gateway/api/api_service.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "gateway/address.hpp"
#include "gateway/api/group_api.hpp"
#include "gateway/api/mcp.hpp"
#include "gateway/elastic_pool.hpp"

namespace eqo::gateway::api {
namespace {

// Every request that may block gets a thread of its own up to this many at
// once, so that slow fetches or wacli calls hold up only themselves.
constexpr std::size_t kMaxWorkers = 128;
constexpr std::size_t kSendBodyLimit = 105'906'176;
constexpr std::size_t kMcpBodyLimit = 200 * 1024 * 1024;
// Send bodies past this go to a temporary file instead of memory.
constexpr std::size_t kSpoolAbove = 32 * 1024 * 1024;

std::string header(const HttpRequestHeader& request, http::field field) {
  auto it = request.find(field);
  return it == request.end() ? "" : std::string(it->value());
}

class Service final : public ApiService {
 public:
  Service(Server& server, proc::Runner& runner, net::HttpClient& http, const Clock& clock)
      : server_(server),
        api_(config(server.options()),
             ApiDeps{runner, http, clock, server.options().wacli, server.log(),
                     [this](const std::string& label, std::function<Result<>()> operation) {
                       return exclusive(label, std::move(operation));
                     }}),
        mcp_(api_) {}

  // Members are destroyed in reverse order, so api_ and mcp_ go before workers_. Joining here lets
  // posted requests finish while both still exist.
  ~Service() override {
    api_.stop();
    workers_.join();
  }

  void addRoutes(Router& router) override {
    auto& v1 = router.prefix(
        "/v1/", [this](Incoming& in, Reply reply) { dispatch(in, std::move(reply), false); },
        kSendBodyLimit);
    v1.admit = [this](const HttpRequestHeader& header) { return refuseHeader(header); };
    v1.spoolAbove = kSpoolAbove;
    auto& mcp = router.exact(
        "/mcp", [this](Incoming& in, Reply reply) { dispatch(in, std::move(reply), true); },
        kMcpBodyLimit);
    mcp.admit = [this](const HttpRequestHeader& header) { return refuseHeader(header); };
  }

  void start() override {
    const auto& options = server_.options();
    auto split = splitHostPort(options.apiAddr);
    if (options.apiToken.empty() && split && !isLoopbackHost(split->host) && server_.log()) {
      server_.log()(fmt::format(
          "warning: the group API on {} has no --api-token: anyone who can reach that address "
          "can read and send through it",
          options.apiAddr));
    }
    api_.start(server_.context(),
               QueueLoop{server_.loop(), [this](std::function<Result<>()> work,
                                                std::function<void(Result<>)> then) {
                           workers_.run(std::move(work), std::move(then));
                         }});
  }

  void stop() override { api_.stop(); }

 private:
  static ApiConfig config(const ServerOptions& options) {
    return ApiConfig{options.handles,  options.groups,  options.apiAddr,
                     options.apiToken, options.sendGap, FetchPolicy(options.fetchAllow)};
  }

  // The Host, Origin and token checks need only the header: a request they
  // refuse is answered before its body is read.
  std::optional<HttpResponse> refuseHeader(const HttpRequestHeader& header) const {
    ApiRequest request;
    describe(header, request);
    return api_.refuse(request, false);
  }

  static void describe(const HttpRequestHeader& from, ApiRequest& request) {
    request.method = std::string(from.method_string());
    request.target = std::string(from.target());
    request.authorization = header(from, http::field::authorization);
    request.contentType = header(from, http::field::content_type);
    request.host = header(from, http::field::host);
    if (auto it = from.find(http::field::origin); it != from.end()) {
      request.origin = std::string(it->value());
    }
  }

  void dispatch(Incoming& in, Reply reply, bool mcp) {
    auto request = std::make_shared<ApiRequest>();
    describe(in.request, *request);
    request->body = std::move(in.request.body());
    request->spooledBody = std::move(in.spooled);
    request->bodyTooLarge = in.bodyTooLarge;
    request->status = server_.snapshot();
    if (!mcp && answersAtOnce(*request)) return reply(serve(*request, false));
    auto streamed = std::make_shared<bool>(false);
    if (!mcp && request->method == "GET") {
      request->streamFile = [this, replyFile = in.replyFile, streamed](FileResponse response) {
        *streamed = true;
        boost::asio::post(server_.loop(), [replyFile, response = std::move(response)]() mutable {
          replyFile(std::move(response));
        });
      };
    }
    workers_.run([this, request, mcp] { return serve(*request, mcp); },
                 [reply = std::move(reply), streamed](HttpResponse response) {
                   if (!*streamed) reply(std::move(response));
                 });
  }

  // The status and job routes never block: they are answered on the loop.
  static bool answersAtOnce(const ApiRequest& request) {
    std::string_view path = targetPath(request.target);
    return path == "/v1/status" || path.starts_with("/v1/jobs/");
  }

  HttpResponse serve(const ApiRequest& request, bool mcp) {
    const ContextPtr& context = server_.context();
    if (!mcp) return api_.serve(context, request);
    if (auto refused = api_.refuse(request, false)) return std::move(*refused);
    return mcp_.handle(context, request);
  }

  // Called on a worker thread: hands the operation to the label's
  // supervisor on the loop and waits for it to end.
  Result<> exclusive(const std::string& label, std::function<Result<>()> operation) {
    struct Outcome {
      std::mutex mu;
      std::condition_variable ready;
      std::optional<Result<>> result;
      void set(Result<> r) {
        std::lock_guard lock(mu);
        if (!result) result = std::move(r);
        ready.notify_all();
      }
    };
    auto outcome = std::make_shared<Outcome>();
    boost::asio::post(server_.loop(), [this, label, operation = std::move(operation), outcome] {
      server_.exclusive(label, operation,
                        [outcome](Result<> result) { outcome->set(std::move(result)); });
    });
    const ContextPtr& context = server_.context();
    auto stopped = context->onDone([outcome, context] { outcome->set(fail(*context->err())); });
    std::unique_lock lock(outcome->mu);
    outcome->ready.wait(lock, [&] { return outcome->result.has_value(); });
    return std::move(*outcome->result);
  }

  Server& server_;
  ElasticPool workers_{server_.loop(), kMaxWorkers};
  GroupApi api_;
  McpEndpoint mcp_;
};

}  // namespace

ApiFactory groupApiFactory(proc::Runner& runner, net::HttpClient& http, const Clock& clock) {
  // The factory holds references, so runner, http and clock must outlive it.
  return [&runner, &http, &clock](Server& server) -> std::unique_ptr<ApiService> {
    return std::make_unique<Service>(server, runner, http, clock);
  };
}

}  // namespace eqo::gateway::api
