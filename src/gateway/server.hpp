#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/blocking_pool.hpp"
#include "gateway/http_server.hpp"
#include "gateway/ip_range.hpp"
#include "gateway/lock_probe.hpp"
#include "gateway/log.hpp"
#include "gateway/relay.hpp"
#include "gateway/router.hpp"
#include "gateway/status_client.hpp"
#include "gateway/supervisor.hpp"
#include "net/http_client.hpp"
#include "proc/runner.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::gateway {

// The daily job (the contact-cache rebuild); blocking, run on the pool.
using DailyFn = std::function<Result<>(const ContextPtr&)>;

// What `eqo serve` asks for.
struct ServerOptions {
  std::string wacli;                   // path of the wacli executable
  std::vector<SyncedAccount> handles;  // sorted by label
  std::string addr;                    // loopback address; empty: 127.0.0.1:14320
  std::string token;                   // the subscribe token; must not be empty
  std::string logDir;                  // syncer logs; empty: none
  LogFn logf;                          // may be empty
  DailyFn daily;                       // may be empty
  std::function<bool()> dueNow;        // whether the daily job is due at start
  std::string apiAddr;                 // private address of the group API; empty: none
  std::string apiToken;                // bearer token of the group API; empty: none
  std::vector<std::string> groups;
  std::chrono::nanoseconds sendGap{};  // zero or less: 10 s
  std::vector<IpRange> fetchAllow;     // non-public ranges URL attachments may come from
};

class Server;

// The group API and its send worker, plugged into a running gateway. Built
// once the API listener is bound; everything runs on the gateway's loop.
class ApiService {
 public:
  virtual ~ApiService() = default;
  // Adds the API's routes (the MCP endpoint among them) to its listener.
  virtual void addRoutes(Router& router) = 0;
  // Starts the send worker.
  virtual void start() = 0;
  // The gateway stops: end the worker.
  virtual void stop() = 0;
};
using ApiFactory = std::function<std::unique_ptr<ApiService>(Server&)>;

// The gateway's collaborators.
struct ServerDeps {
  const Clock& clock;
  proc::Runner& runner;                    // one-shot tool runs (store-lock probe)
  std::vector<std::string> childEnv;       // environment of the syncers
  net::HttpClient* httpsClient = nullptr;  // deliveries to https subscribers
  LockOwnerFn lockOwner;                   // default: wacli doctor
  SupervisorSchedule schedule;
  ServerLimits limits;
  DeliveryLimits delivery;
  ApiFactory api;  // default: no API routes
  std::chrono::nanoseconds shutdownAllowance = std::chrono::seconds(5);
  std::size_t blockingThreads = 2;
  // Told the loopback address once it listens (tests use port 0).
  std::function<void(const std::string&)> onListening;
};

// `eqo serve`: owns every WhatsApp store of the machine. One event loop
// carries the listeners, the supervisors' timers and children, and the
// deliveries; blocking work runs on a small pool and reports back.
class Server : private RelayHost {
 public:
  Server(ServerOptions options, ServerDeps deps);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts everything and returns once `context` has ended and every task
  // has stopped; start-up failures come back at once.
  Result<> run(const ContextPtr& context);

  // For the group API, on the loop.
  boost::asio::io_context& loop() { return loop_; }
  BlockingPool& pool() { return pool_; }
  const ServerOptions& options() const { return options_; }
  const ContextPtr& context() const { return context_; }
  LogFn log() const { return options_.logf; }
  Status snapshot() const;
  HttpResponse statusResponse() const;
  // Runs `operation` (on the pool) while the label's syncer is stopped.
  void exclusive(const std::string& label, Supervisor::Operation operation, Supervisor::Done done);
  // Applies `mutation` to the label's status; nothing for an unknown label.
  void update(const std::string& label, const std::function<void(HandleStatus&)>& mutation);

 private:
  bool hasLabel(const std::string& label) const override;
  void recordEvent(const std::string& label, TimePoint at) override;

  Result<> listen(HttpServer& server, const std::string& address, bool api);
  void scheduleDaily(std::chrono::nanoseconds delay);
  void shutdown();
  void log(const std::string& line) const {
    if (options_.logf) options_.logf(line);
  }

  ServerOptions options_;
  ServerDeps deps_;
  boost::asio::io_context loop_;
  BlockingPool pool_;
  ContextPtr context_;
  std::string secret_;
  TimePoint since_;
  std::map<std::string, HandleStatus> state_;
  Router router_;
  Router apiRouter_;
  BodyBudget bodyBudget_;  // shared by both listeners
  std::unique_ptr<HttpServer> loopback_;
  std::unique_ptr<HttpServer> apiServer_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<ApiService> api_;
  std::map<std::string, std::unique_ptr<Supervisor>> supervisors_;
  std::unique_ptr<boost::asio::steady_timer> dailyTimer_;
  bool stopping_ = false;
};

}  // namespace eqo::gateway
