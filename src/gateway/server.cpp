/*
 * Runs the whole gateway: it binds the listeners, wires relay, API, daily job and one supervisor
 * per handle onto one event loop, and stays in run() until they have wound down. Start-up order
 * matters, since the syncers need the bound port and the shared secret before their command lines
 * can be built. Syncer events reach the status table through the relay and recordEvent(),
 * supervisors change it through update(), and snapshot() reads it. A cancelled context or a
 * hang-up leads to shutdown(), which stops the parts so that the loop runs out of work.
 */
#include "gateway/server.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "gateway/address.hpp"
#include "gateway/open_files.hpp"
#include "gateway/tokens.hpp"
#include "net/url.hpp"
#include "util/duration.hpp"

namespace eqo::gateway {
namespace {

constexpr auto kDefaultSendGap = std::chrono::seconds(10);
constexpr auto kDailyEvery = std::chrono::hours(24);
constexpr auto kDailyRetry = std::chrono::hours(1);
constexpr std::size_t kSecretBytes = 32;

}  // namespace

Server::Server(ServerOptions options, ServerDeps deps)
    : options_(std::move(options)),
      deps_(std::move(deps)),
      loop_(1),
      pool_(loop_, deps_.blockingThreads) {}

Server::~Server() {
  // run() joins the pool on its normal way out, but a start-up error returns before that, so the
  // join is needed here too.
  pool_.join();
}

Result<> Server::listen(HttpServer& server, const std::string& address, bool api) {
  auto split = splitHostPort(address);
  Result<> bound = split ? server.listen(split->host, split->port) : fail(split.error());
  if (bound) return {};
  if (api) return fail(wrapf(bound.error(), "serve: listen {}", address));
  return failf("serve: listen {}: {} (is another eqo serve running?)", address,
               bound.error().message());
}

Result<> Server::run(const ContextPtr& context) {
  if (options_.addr.empty()) options_.addr = std::string(kDefaultLoopbackAddr);
  EQO_CHECK(checkLoopbackAddr(options_.addr));
  if (options_.token.empty()) return failf("serve: no subscribe token");

  // Every connection is a descriptor: take what the hard limit allows.
  if (auto raised = raiseOpenFileLimit(); !raised) {
    // A failure here is only logged; the gateway goes on with the limit it has.
    log("warning: eqo serve: " + raised.error().message());
  }
  // A context of its own lets the hang-up handler below end this run without cancelling the
  // caller's context.
  context_ = Context::withCancel(context);
  // Made anew for each run and given to both the relay and every syncer's command line, so that
  // the two sides sign and check with the same secret.
  secret_ = randomHex(kSecretBytes);
  since_ = deps_.clock.now();
  if (!deps_.lockOwner) deps_.lockOwner = wacliLockOwner(deps_.runner, options_.wacli);
  // The table is filled before relay and supervisors exist: update() ignores labels it doesn't
  // know, and snapshot() expects an entry for every configured handle.
  for (const auto& handle : options_.handles) {
    HandleStatus status;
    status.handle = handle.name();
    status.account = handle.account;
    state_[handle.label] = std::move(status);
  }

  if (!options_.apiAddr.empty()) {
    EQO_CHECK(checkApiAddr(options_.apiAddr));
    // Written back into the options, because the API service reads the gap from options().
    if (options_.sendGap <= std::chrono::nanoseconds::zero()) options_.sendGap = kDefaultSendGap;
    apiServer_ = std::make_unique<HttpServer>(loop_, apiRouter_, deps_.limits, &bodyBudget_);
    EQO_CHECK(listen(*apiServer_, options_.apiAddr, true));
  }
  loopback_ = std::make_unique<HttpServer>(loop_, router_, deps_.limits, &bodyBudget_);
  // An address already in use ends run() here, before any syncer has been started.
  EQO_CHECK(listen(*loopback_, options_.addr, false));

  // An OS-chosen port (":0") is what the syncers must post to.
  std::string listening = options_.addr;
  if (auto split = splitHostPort(options_.addr); split && split->port == "0") {
    bool v6 = split->host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + split->host + "]" : split->host;
    listening = fmt::format("{}:{}", host, loopback_->port());
  }

  relay_ = std::make_unique<Relay>(loop_, pool_, deps_.httpsClient, context_, deps_.clock,
                                   options_.logf, static_cast<RelayHost&>(*this),
                                   RelayConfig{options_.token, secret_, deps_.delivery});
  router_.exact("/status", [this](Incoming&, const Reply& reply) { reply(statusResponse()); });
  relay_->addRoutes(router_);

  // A hang-up (a closed terminal, a service manager's reload) ends the
  // gateway as gracefully as SIGTERM does.
  boost::asio::signal_set hangup(loop_, SIGHUP);
  hangup.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) context_->cancel();
  });
  // The callback only posts, so that shutdown() runs on the loop like everything else that touches
  // this state. The pending signal wait must be cancelled as well, or it would count as work and
  // keep loop_.run() from returning.
  auto watcher = context_->onDone([this, &hangup] {
    boost::asio::post(loop_, [this, &hangup] {
      hangup.cancel();
      shutdown();
    });
  });

  if (apiServer_) {
    if (deps_.api) {
      api_ = deps_.api(*this);
      api_->addRoutes(apiRouter_);
      api_->start();
    }
    apiServer_->start();
    log(fmt::format("eqo serve: group API on {} (send gap {})", options_.apiAddr,
                    formatDuration(options_.sendGap)));
  }
  if (options_.daily) {
    // Without a dueNow check the job counts as due. The zero delay still goes through the timer,
    // so the job begins once the loop runs, not during start-up; if it isn't due, the first run
    // comes a full day later.
    bool due = !options_.dueNow || options_.dueNow();
    scheduleDaily(due ? std::chrono::nanoseconds::zero() : kDailyEvery);
  }
  for (const auto& handle : options_.handles) {
    proc::AsyncCommand command;
    command.program = options_.wacli;
    command.args = {"--account",
                    handle.account,
                    "--json",
                    "sync",
                    "--follow",
                    "--webhook",
                    "http://" + listening + "/wa/" + net::pathEscape(handle.label),
                    "--webhook-allow-private",
                    "--webhook-secret",
                    secret_};
    command.env = deps_.childEnv;
    std::string logFile =
        options_.logDir.empty() ? "" : options_.logDir + "/wacli-" + handle.label + ".log";
    SupervisorEnv env{
        loop_,
        pool_,
        context_,
        deps_.clock,
        options_.logf,
        deps_.lockOwner,
        deps_.schedule,
        [this, label = handle.label](const auto& mutation) { update(label, mutation); },
        std::move(command),
        std::move(logFile)};
    auto supervisor = std::make_unique<Supervisor>(handle, std::move(env));
    supervisor->start();
    supervisors_.emplace(handle.label, std::move(supervisor));
  }

  relay_->start();
  loopback_->start();
  log(fmt::format("eqo serve: listening on {}, owning {} WhatsApp store(s)", listening,
                  options_.handles.size()));
  if (deps_.onListening) deps_.onListening(listening);
  // Handlers queued during start-up first run here, on the calling thread. The call returns when
  // no timer, socket or other work is left, which shutdown() brings about.
  loop_.run();
  watcher.reset();
  pool_.join();
  return {};
}

void Server::scheduleDaily(std::chrono::nanoseconds delay) {
  if (!dailyTimer_) dailyTimer_ = std::make_unique<boost::asio::steady_timer>(loop_);
  dailyTimer_->expires_after(delay);
  dailyTimer_->async_wait([this](const boost::system::error_code& ec) {
    // The error is set when shutdown() cancels a waiting timer; the flag covers a timer that had
    // already expired, with its handler queued, when the cancel came.
    if (ec || stopping_) return;
    auto started = std::chrono::steady_clock::now();
    // The task takes copies of the job and the context, as it runs on a pool thread. The timer is
    // set again only after the result is in, so two runs never overlap and the day is counted from
    // the end of the last one.
    pool_.run([daily = options_.daily, context = context_] { return daily(context); },
              [this, started](Result<> result) {
                // A job may finish after shutdown() has begun; a new timer now would keep the loop
                // alive for another hour or day.
                if (stopping_) return;
                if (result) {
                  auto took = std::chrono::round<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started);
                  log(fmt::format("eqo serve: daily job done in {}", formatDuration(took)));
                  return scheduleDaily(kDailyEvery);
                }
                log(fmt::format("eqo serve: daily job failed: {}; retrying in 1h",
                                result.error().message()));
                scheduleDaily(kDailyRetry);
              });
  });
}

void Server::shutdown() {
  // Makes a second call harmless and tells the daily job's handlers not to schedule again. It is
  // set before the parts are stopped, so handlers that run later see it.
  if (stopping_) return;
  stopping_ = true;
  loopback_->shutdown(deps_.shutdownAllowance, [] {});
  if (apiServer_) apiServer_->shutdown(deps_.shutdownAllowance, [] {});
  if (api_) api_->stop();
  relay_->stop();
  if (dailyTimer_) dailyTimer_->cancel();
  for (auto& [label, supervisor] : supervisors_) supervisor->stop();
}

Status Server::snapshot() const {
  Status status;
  status.pid = static_cast<int>(::getpid());
  status.since = since_;
  TimePoint now = deps_.clock.now();
  for (const auto& handle : options_.handles) {
    HandleStatus copy = state_.at(handle.label);
    // Subscribers are not kept in the table but asked of the relay for the present moment. Until
    // run() has created the relay the list is empty.
    copy.subscribers = relay_ ? relay_->liveUrls(copy.handle, now) : std::vector<std::string>{};
    status.handles.push_back(std::move(copy));
  }
  return status;
}

HttpResponse Server::statusResponse() const {
  // Invalid UTF-8 in a text, for example in an exit message, is replaced instead of making dump()
  // throw, so one bad byte can't take the status answer down.
  return jsonResponse(http::status::ok,
                      toJson(snapshot()).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Server::exclusive(const std::string& label, Supervisor::Operation operation,
                       Supervisor::Done done) {
  auto it = supervisors_.find(label);
  // For an unknown label the operation never runs, and `done` gets the error before this call
  // returns.
  if (it == supervisors_.end()) return done(failf("unknown handle whatsapp:{}", label));
  it->second->exclusive(std::move(operation), std::move(done));
}

void Server::update(const std::string& label, const std::function<void(HandleStatus&)>& mutation) {
  auto it = state_.find(label);
  if (it != state_.end()) mutation(it->second);
}

bool Server::hasLabel(const std::string& label) const {
  return state_.contains(label);
}

void Server::recordEvent(const std::string& label, TimePoint at) {
  // Goes through update(), so an event for an unknown label changes nothing.
  update(label, [at](HandleStatus& s) {
    s.lastEventAt = at;
    s.events++;
  });
}

}  // namespace eqo::gateway
