// The gateway in-process on an OS-chosen port, with the fake wacli as its
// syncers, real subscriber servers, and short waits.
#include "gateway/server.hpp"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/http_test_server.hpp"
#include "support/raw_socket.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"

namespace eqo::gateway {
namespace {

using eqo::testing::eventually;

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpTestServer;
using testing::TempDir;

// Wall time moved forward on demand.
class ShiftedClock final : public Clock {
 public:
  // shift_ is atomic because the gateway reads this clock on its own threads while a test moves
  // it. After advance(2s) and then advance(100s), now() is 102 s ahead of the system clock.
  TimePoint now() const override { return SystemClock().now() + shift_.load(); }
  // The load and the store are separate steps, so only one thread may advance the clock; in these
  // tests that is the test body.
  void advance(std::chrono::nanoseconds by) { shift_ = shift_.load() + by; }

 private:
  std::atomic<std::chrono::nanoseconds> shift_{std::chrono::nanoseconds::zero()};
};

// A local consumer that checks every delivery against its own secret.
class Subscriber {
 public:
  explicit Subscriber(std::string secret, std::chrono::milliseconds delay = 0ms)
      : secret_(std::move(secret)) {
    server_.server().Post(
        "/hook", [this, delay](const httplib::Request& req, httplib::Response& res) {
          // The delay runs before the lock is taken, so bodies() and bad() still answer at once
          // while a slow delivery is pending.
          std::this_thread::sleep_for(delay);
          std::lock_guard lock(mutex_);
          // The signature is recomputed over the raw body as received, so a single changed byte or
          // the wrong secret makes the delivery count as bad.
          bool valid = req.get_header_value("X-Wacli-Signature") == sign(secret_, req.body) &&
                       req.get_header_value("Content-Type") == "application/json";
          // A bad delivery is still recorded and answered 204. Tests therefore have to look at
          // bad(); the number of bodies alone does not show it.
          if (!valid) bad_++;
          bodies_.push_back(req.body);
          handles_.push_back(req.get_header_value("X-Eqo-Handle"));
          res.status = 204;
        });
    server_.start();
  }
  std::string url() const { return server_.url("/hook"); }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> handles() const {
    std::lock_guard lock(mutex_);
    return handles_;
  }
  int bad() const {
    std::lock_guard lock(mutex_);
    return bad_;
  }

 private:
  std::string secret_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> handles_;
  int bad_ = 0;
  // Last, so that it stops (and its handlers end) before the state they
  // write to goes.
  HttpTestServer server_;
};

// Signal 0 delivers nothing and only checks that the process exists. The pid > 0 test matters
// because kill() takes 0 and negative numbers as process groups. A child that has exited but was
// not waited for still exists, so false also means that it was reaped.
bool alive(int pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

// Runs a Server on thread_ while the test body talks to it over HTTP. Scripts set by follow() and
// the first entries of holders_ must be in place before start(); after that, state shared with the
// gateway's threads is touched only under logMutex_.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = {{"accounts", {{"biz-acct", json::object()}, {"ops-acct", json::object()}}},
                {"follow", json::object()}};
  }
  // Runs even after a failed ASSERT. Destroying a std::thread that is still joinable would end the
  // whole test program.
  void TearDown() override { stop(); }

  // Takes effect only before start(), which writes the fixture to disk once.
  void follow(const std::string& account, json script) { fixture_["follow"][account] = script; }

  // The order of the handles is the order in /status, so with the defaults handleStatus(0) is biz
  // and handleStatus(1) is ops.
  void start(std::vector<SyncedAccount> handles = {{"biz", "biz-acct"}, {"ops", "ops-acct"}}) {
    dir_.write("fixture.json", fixture_.dump());
    // Port 0 lets the OS pick a free port, so the real address is known only once onListening
    // reports it.
    ServerOptions options{.wacli = testing::fakePath("fake-wacli"),
                          .handles = std::move(handles),
                          .addr = "127.0.0.1:0",
                          .token = "sub-token",
                          .logDir = dir_.file("logs"),
                          .logf = [this](const std::string& line) {
                            std::lock_guard lock(logMutex_);
                            log_.push_back(line);
                          }};
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin", "FAKE_WACLI_FIXTURE=" + dir_.file("fixture.json"),
        "FAKE_TOOL_LOG=" + dir_.file("tools.log"), "FAKE_WACLI_POSTS=" + dir_.file("posts.log")};
    ServerDeps deps{.clock = clock_, .runner = runner_, .childEnv = env};
    // An owner of 0 means that nobody holds the account's store. holders_ shares logMutex_ with
    // the log, so a test must not keep that lock while it waits for the gateway.
    deps.lockOwner = [this](const ContextPtr&, const std::string& account) {
      std::lock_guard lock(logMutex_);
      auto it = holders_.find(account);
      return it == holders_.end() ? 0 : it->second;
    };
    // The restart delay starts at 50 ms and doubles while it is below 150 ms: 50, 100, 200, and
    // then 200 again, because 200 is no longer below the limit.
    deps.schedule = {.firstDelay = 50ms,
                     .doubleBelow = 150ms,
                     .longRun = 10min,
                     .blockedWait = 100ms,
                     .stopGrace = 300ms};
    // A promise can be set only once, so start() can be called once per test.
    deps.onListening = [this](const std::string& addr) { listening_.set_value(addr); };
    server_ = std::make_unique<Server>(std::move(options), std::move(deps));
    context_ = Context::withCancel(Context::background());
    // result_ needs no lock: this thread writes it, and stop() reads it only after the join.
    thread_ = std::thread([this] { result_ = server_->run(context_); });
    auto ready = listening_.get_future();
    // If run() fails before it listens, nothing sets the promise, and the failure shows here after
    // 10 s instead of as a hang.
    ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
    addr_ = ready.get();
    client_ = std::make_unique<httplib::Client>("http://" + addr_);
  }

  // Can be called twice: after the join the thread is no longer joinable, so the call from
  // TearDown() does nothing when a test has already stopped the gateway.
  void stop() {
    if (!thread_.joinable()) return;
    // Must come before the join, which waits until run() returns.
    context_->cancel();
    thread_.join();
    ASSERT_TRUE(result_) << result_.error().message();
  }

  // A failed request gives a null value. Lookups in it give null as well, so a comparison inside
  // eventually() is simply false and gets tried again.
  json status() {
    auto res = client_->Get("/status");
    if (!res) return json();
    return json::parse(res->body);
  }
  json handleStatus(int index) { return status()["handles"][index]; }

  httplib::Result subscribe(const json& body, const std::string& token = "sub-token") {
    return client_->Post("/subscribe", {{"Authorization", "Bearer " + token}}, body.dump(),
                         "application/json");
  }

  // Compares the whole line. For lines that end in text a test can't predict, such as a system
  // error, use countLogged(), which compares only the start.
  bool logged(const std::string& line) {
    std::lock_guard lock(logMutex_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  int countLogged(const std::string& prefix) {
    std::lock_guard lock(logMutex_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                          [&](const auto& l) { return l.starts_with(prefix); }));
  }
  std::string logText() {
    std::lock_guard lock(logMutex_);
    std::string text;
    for (const auto& l : log_) text += l + "\n";
    return text;
  }

  // The webhook secret, as the gateway gave it to its syncers.
  std::string webhookSecret() {
    // Reads the tool log from the beginning on each call and gives "" until a syncer has been
    // started with the option, so a test that has just called start() has to poll.
    std::ifstream in(dir_.file("tools.log"));
    std::string line;
    while (std::getline(in, line)) {
      auto argv = json::parse(line)["argv"].get<std::vector<std::string>>();
      // Writing i + 1 < size() keeps argv[i + 1] in range and also holds for an empty argv, where
      // size() - 1 would wrap around.
      for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--webhook-secret") return argv[i + 1];
      }
    }
    return "";
  }

  TempDir dir_;
  json fixture_;
  // The clock and the runner are declared before server_, so they are destroyed after it.
  ShiftedClock clock_;
  proc::ProcessRunner runner_{Environment::fromProcess()};
  std::map<std::string, int> holders_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::promise<std::string> listening_;
  std::unique_ptr<Server> server_;
  ContextPtr context_;
  std::thread thread_;
  Result<> result_;
  std::string addr_;
  std::unique_ptr<httplib::Client> client_;
};

// The events are held back by a gate file until the subscribers are registered; otherwise the
// syncer could send them before anyone is listening.
TEST_F(GatewayTest, RelaysEverySignedEventToEachLiveLease) {
  std::string gate = dir_.file("go");
  follow("biz-acct", {{"wait_for_file", gate}, {"events", {R"({"n":1})", R"({"n":2})"}}});
  start();
  json first = status();
  // The gateway runs inside the test program, so the pid it reports is the test's own.
  EXPECT_EQ(first["pid"], ::getpid());
  ASSERT_EQ(first["handles"].size(), 2u);
  EXPECT_EQ(first["handles"][0]["handle"], "whatsapp:biz");
  EXPECT_EQ(first["handles"][0]["events"], 0);
  EXPECT_EQ(first["handles"][0]["subscribers"], json::array());

  Subscriber one("secret-one");
  Subscriber two("secret-two");
  Subscriber expired("secret-three");
  ASSERT_EQ(subscribe({{"handle", "whatsapp:biz"}, {"url", one.url()}, {"secret", "old"}})->status,
            204);
  // The same URL again, with another secret, replaces the first subscription. Deliveries signed
  // with "old" would later count in one.bad().
  ASSERT_EQ(
      subscribe({{"handle", "whatsapp:biz"}, {"url", one.url()}, {"secret", "secret-one"}})->status,
      204);
  ASSERT_EQ(subscribe({{"handle", "whatsapp:biz"},
                       {"url", two.url()},
                       {"secret", "secret-two"},
                       {"ttl_seconds", 7200}})
                ->status,
            204);
  ASSERT_EQ(subscribe({{"handle", "whatsapp:biz"},
                       {"url", expired.url()},
                       {"secret", "secret-three"},
                       {"ttl_seconds", 1}})
                ->status,
            204);
  // The line appears once although the URL subscribed twice: renewing a live lease is not logged
  // again.
  EXPECT_EQ(countLogged("eqo serve: whatsapp:biz subscribed " + one.url()), 1);
  // Four requests leave three subscribers, since two of them shared a URL.
  EXPECT_EQ(handleStatus(0)["subscribers"].size(), 3u);
  // Two seconds take the one-second lease past its end and leave the others running.
  clock_.advance(2s);
  // ttl 7200 is out of range and lasts 90 s like the rest.
  json subs = handleStatus(0)["subscribers"];
  ASSERT_EQ(subs.size(), 2u);

  ASSERT_TRUE(eventually([&] { return handleStatus(0)["running"] == true; }));
  // Creates the gate file. The temporary stream closes at the end of the statement, and the syncer
  // can go on to send its two events.
  std::ofstream(gate).put('\n');
  ASSERT_TRUE(eventually([&] { return one.bodies().size() == 2 && two.bodies().size() == 2; }));
  EXPECT_EQ(one.bodies(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  EXPECT_EQ(two.bodies(), one.bodies());
  EXPECT_EQ(one.handles()[0], "whatsapp:biz");
  EXPECT_EQ(one.bad() + two.bad(), 0);
  EXPECT_TRUE(expired.bodies().empty());
  json biz = handleStatus(0);
  EXPECT_EQ(biz["events"], 2);
  EXPECT_NE(biz["last_event_at"], "0001-01-01T00:00:00Z");
  // The clock is now 102 s ahead, which is past 90 s, so the lease that asked for 7200 s is gone
  // too.
  clock_.advance(100s);
  EXPECT_EQ(handleStatus(0)["subscribers"], json::array());
}

TEST_F(GatewayTest, AnswersBadInputAndKeepsServing) {
  start();
  std::string secret;
  // The assignment inside the lambda keeps the value that ended the polling. The syncer starts in
  // the background, so the first tries may find nothing.
  ASSERT_TRUE(eventually([&] { return !(secret = webhookSecret()).empty(); }));
  EXPECT_EQ(secret.size(), 64u);
  auto post = [&](const std::string& path, const std::string& body, const std::string& sig) {
    httplib::Headers headers;
    // An empty signature stands for no header at all, not for a header with an empty value.
    if (!sig.empty()) headers.emplace("X-Wacli-Signature", sig);
    return client_->Post(path, headers, body, "application/json");
  };
  // Each request is sent while its case is being built; the loop further down only compares the
  // stored answers.
  struct Case {
    const char* name;
    httplib::Result result;
    int status;
    std::string text;
  };
  std::string lan = json{{"handle", "whatsapp:biz"}, {"url", "http://192.168.1.9/x"}}.dump();
  std::vector<Case> cases;
  cases.push_back({"subscribe GET", client_->Get("/subscribe"), 405, "method not allowed\n"});
  cases.push_back(
      {"bad token", subscribe({{"handle", "whatsapp:biz"}}, "nope"), 401, "bad token\n"});
  cases.push_back(
      {"no token", client_->Post("/subscribe", "{}", "application/json"), 401, "bad token\n"});
  cases.push_back({"bad json",
                   client_->Post("/subscribe", {{"Authorization", "Bearer sub-token"}}, "{nope",
                                 "application/json"),
                   400, "bad json\n"});
  // Spaces before a JSON value are legal and "{}" is valid, so these 71,682 bytes can be refused
  // only for their size.
  cases.push_back({"huge subscribe",
                   client_->Post("/subscribe", {{"Authorization", "Bearer sub-token"}},
                                 std::string(70 * 1024, ' ') + "{}", "application/json"),
                   400, "bad json\n"});
  // The brackets balance and the handle is known, so it is the depth of 20,000 levels that makes
  // this bad JSON.
  cases.push_back({"deeply nested",
                   client_->Post("/subscribe", {{"Authorization", "Bearer sub-token"}},
                                 R"({"handle":"whatsapp:biz","x":)" + std::string(20'000, '[') +
                                     std::string(20'000, ']') + "}",
                                 "application/json"),
                   400, "bad json\n"});
  cases.push_back(
      {"lan url", subscribe(json::parse(lan)), 400, "url must be a loopback http(s) URL\n"});
  // Both URLs have a loopback host, so it is their characters that get them refused: a line break
  // would start a new header line if it were written into a request, and a space would end the
  // request target.
  for (const char* injected : {"http://127.0.0.1:9/x\r\nX-Injected: 1", "http://127.0.0.1:9/a b"}) {
    cases.push_back({injected, subscribe({{"handle", "whatsapp:biz"}, {"url", injected}}), 400,
                     "url must be a loopback http(s) URL\n"});
  }
  cases.push_back({"bare label", subscribe({{"handle", "biz"}, {"url", "http://127.0.0.1:9/x"}}),
                   404, "unknown handle biz\n"});
  cases.push_back({"inbound GET", client_->Get("/wa/biz"), 405, "method not allowed\n"});
  cases.push_back(
      {"no signature", post("/wa/biz", "{}", ""), 401, "signature verification failed\n"});
  // The label is unknown as well, yet the answer is 401: the signature is checked first, so an
  // unsigned caller does not learn which labels exist. The next case signs the same request
  // correctly and gets 404.
  cases.push_back({"wrong signature", post("/wa/nobody", "{}", sign("other", "{}")), 401,
                   "signature verification failed\n"});
  cases.push_back(
      {"unknown label", post("/wa/nobody", "{}", sign(secret, "{}")), 404, "unknown handle\n"});
  // One byte over 16 MiB and signed correctly, so the 401 comes from the size.
  std::string big(16 * 1024 * 1024 + 1, 'x');
  cases.push_back({"oversized event", post("/wa/biz", big, sign(secret, big)), 401,
                   "signature verification failed\n"});
  cases.push_back({"other path", client_->Get("/nothing"), 404, "404 page not found\n"});
  for (auto& c : cases) {
    ASSERT_TRUE(c.result) << c.name;
    EXPECT_EQ(c.result->status, c.status) << c.name;
    EXPECT_EQ(c.result->body, c.text) << c.name;
  }
  auto good = post("/wa/biz", "{}", sign(secret, "{}"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, "");
  // Exactly one event is counted, so none of the refused posts was.
  EXPECT_EQ(handleStatus(0)["events"], 1);
  EXPECT_EQ(handleStatus(1)["events"], 0);
}

TEST_F(GatewayTest, SlowSubscriberDelaysNobody) {
  std::string gate = dir_.file("go");
  follow("biz-acct", {{"wait_for_file", gate}, {"events", {"a", "b", "c"}}});
  start();
  Subscriber slow("s", 3s);
  Subscriber quick("q");
  subscribe({{"handle", "whatsapp:biz"}, {"url", slow.url()}, {"secret", "s"}});
  subscribe({{"handle", "whatsapp:biz"}, {"url", quick.url()}, {"secret", "q"}});
  std::ofstream(gate).put('\n');
  // The limit of 2 s is shorter than a single slow delivery of 3 s. If the quick subscriber had to
  // wait for the slow one, this would time out.
  ASSERT_TRUE(eventually([&] { return quick.bodies().size() == 3; }, 2s));
  EXPECT_LE(slow.bodies().size(), 1u);
  // A subscriber that is not there at all only costs a log line.
  subscribe({{"handle", "whatsapp:biz"}, {"url", "http://127.0.0.1:1/gone"}, {"secret", "x"}});
  // Posts an event directly, signed as a syncer would sign it. The 200 does not depend on every
  // subscriber being reachable.
  auto res = client_->Post("/wa/biz", {{"X-Wacli-Signature", sign(webhookSecret(), "d")}}, "d",
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(eventually([&] {
    return countLogged("eqo serve: deliver whatsapp:biz to http://127.0.0.1:1/gone: ") == 1;
  }));
  EXPECT_TRUE(eventually([&] { return quick.bodies().size() == 4; }));
}

TEST_F(GatewayTest, RestartsACrashingSyncerWithGrowingDelays) {
  follow("ops-acct", {{"exit", 3}});
  start();
  // Four restarts give the delay time to go through 50, 100 and 200 ms and to reach the point
  // where another doubling would show.
  ASSERT_TRUE(eventually([&] { return handleStatus(1)["restarts"].get<int>() >= 4; }));
  for (const char* delay : {"50ms", "100ms", "200ms"}) {
    EXPECT_TRUE(
        logged(std::string("eqo serve: whatsapp:ops syncer exit status 3; restarting in ") + delay))
        << logText();
  }
  // The delay doubles while below the limit, so it ends at twice the limit.
  EXPECT_FALSE(logged("eqo serve: whatsapp:ops syncer exit status 3; restarting in 400ms"));
  json ops = handleStatus(1);
  EXPECT_EQ(ops["last_exit"], "exit status 3");
  // A crashing syncer must not touch the other handle, which keeps running with no restarts.
  EXPECT_EQ(handleStatus(0)["restarts"], 0);
  EXPECT_EQ(handleStatus(0)["running"], true);
}

TEST_F(GatewayTest, WaitsWhileAnotherProcessHoldsTheStore) {
  holders_["ops-acct"] = 4242;
  start();
  ASSERT_TRUE(eventually([&] { return handleStatus(1)["blocked_by_pid"] == 4242; }));
  EXPECT_EQ(handleStatus(1)["running"], false);
  // Two lines or more show that the gateway looks again after each blockedWait of 100 ms instead
  // of giving up after the first look.
  EXPECT_TRUE(eventually(
      [&] { return countLogged("eqo serve: whatsapp:ops store held by pid 4242; waiting") >= 2; }));
  EXPECT_EQ(handleStatus(1)["restarts"], 0);
  {
    // The gateway is running now, so the map needs the lock. The inner block gives it up before
    // the polling below; otherwise lockOwner could never return and the syncer would stay blocked.
    std::lock_guard lock(logMutex_);
    holders_.clear();
  }
  ASSERT_TRUE(eventually([&] { return handleStatus(1)["running"] == true; }));
  EXPECT_FALSE(handleStatus(1).contains("blocked_by_pid"));
}

TEST_F(GatewayTest, ExclusiveOperationStopsTheSyncerAndBringsItBack) {
  start();
  ASSERT_TRUE(eventually([&] { return handleStatus(0)["running"] == true; }));
  int before = handleStatus(0)["pid"];
  std::promise<Result<>> done;
  std::atomic<bool> syncerGoneDuringOperation = false;
  // exclusive() is called on the server's own loop, so the test posts the call. The references it
  // captures stay valid because the test waits for the result before it returns.
  boost::asio::post(server_->loop(), [&] {
    server_->exclusive(
        "biz",
        [&]() -> Result<> {
          // Checked while the operation runs: the old syncer must be gone by then, not merely told
          // to stop.
          syncerGoneDuringOperation = !alive(before);
          return {};
        },
        [&](Result<> r) { done.set_value(std::move(r)); });
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_TRUE(syncerGoneDuringOperation);
  ASSERT_TRUE(eventually([&] { return handleStatus(0)["running"] == true; }));
  // A new pid shows that a fresh syncer was started, and the count below shows that such a planned
  // stop is not a restart.
  EXPECT_NE(handleStatus(0)["pid"], before);
  EXPECT_EQ(handleStatus(0)["restarts"], 0);

  std::promise<Result<>> unknown;
  boost::asio::post(server_->loop(), [&] {
    server_->exclusive(
        "nope", [] { return Result<>{}; }, [&](Result<> r) { unknown.set_value(std::move(r)); });
  });
  auto refused = unknown.get_future().get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown handle whatsapp:nope");
}

TEST_F(GatewayTest, ShutdownEndsEveryChildEvenOneThatIgnoresSigterm) {
  // SIGTERM does not end this child, so the gateway has to use force once the stopGrace of 300 ms
  // has passed.
  follow("ops-acct", {{"ignore_term", true}, {"spam_bytes", 4 * 1024 * 1024}});
  start();
  ASSERT_TRUE(eventually(
      [&] { return handleStatus(0)["running"] == true && handleStatus(1)["running"] == true; }));
  int biz = handleStatus(0)["pid"];
  int ops = handleStatus(1)["pid"];
  std::string opsLog = dir_.file("logs/wacli-ops.log");
  // Waits for all 4 MiB, so the shutdown begins after the large output has reached the log.
  ASSERT_TRUE(eventually([&] { return TempDir::readFile(opsLog).size() >= 4u * 1024 * 1024; }));
  // An idle keep-alive client must not hold the shutdown up.
  httplib::Client idle("http://" + addr_);
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/status"));
  auto began = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_FALSE(alive(biz));
  EXPECT_FALSE(alive(ops));
}

// Twelve clients each finish one request and keep their connections open. A further client must
// still be answered within a second, so idle connections may not use up the server's capacity.
TEST_F(GatewayTest, SlowLorisIsCutOffAndOthersAreServed) {
  start();
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<httplib::Client>("http://" + addr_));
    idle.back()->set_keep_alive(true);
    ASSERT_TRUE(idle.back()->Get("/status"));
  }
  auto began = std::chrono::steady_clock::now();
  auto res = client_->Get("/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

TEST_F(GatewayTest, SubscriptionsWithoutTheTokenAreRefusedBeforeTheirBody) {
  start();
  int port = std::stoi(addr_.substr(addr_.rfind(':') + 1));
  for (const char* authorization : {"", "Authorization: Bearer nope\r\n"}) {
    // A raw socket is used because an ordinary HTTP client would send the whole body it announced.
    // Here one byte of 60,000 is sent.
    Fd fd = testing::connectTo(port);
    ASSERT_TRUE(fd.valid());
    // The body is announced and never sent: the answer comes after the header.
    ASSERT_TRUE(testing::sendAll(fd.get(), std::string("POST /subscribe HTTP/1.1\r\nHost: x\r\n") +
                                               authorization + "Content-Length: 60000\r\n\r\n{"));
    auto got = testing::receive(fd.get());
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 401 ")) << got.bytes;
    EXPECT_TRUE(got.bytes.ends_with("\r\n\r\nbad token\n")) << got.bytes;
    EXPECT_TRUE(got.closed);
  }
}

// Each run() here fails during startup and returns by itself, so a background context that is
// never cancelled is enough.
TEST(GatewayStartTest, RefusesBadAddressesAndMissingToken) {
  proc::ProcessRunner runner{Environment::fromProcess()};
  SystemClock clock;
  auto runWith = [&](std::string addr, std::string token, std::string api = "") {
    Server server({.wacli = "wacli", .addr = addr, .token = token, .apiAddr = api},
                  {.clock = clock, .runner = runner});
    return server.run(Context::background());
  };
  EXPECT_EQ(runWith("0.0.0.0:14320", "t").error().message(),
            "serve: refusing to listen on \"0.0.0.0:14320\": loopback only");
  EXPECT_EQ(runWith("127.0.0.1:0", "").error().message(), "serve: no subscribe token");
  // The API address follows a wider rule than the main one, which must be loopback: private
  // addresses are accepted, public and wildcard ones are not.
  EXPECT_EQ(runWith("127.0.0.1:0", "t", "8.8.8.8:1").error().message(),
            "serve: refusing API on \"8.8.8.8:1\": use a private address (WireGuard or LAN IP), "
            "never a public or wildcard one");

  httplib::Server holder;
  int port = holder.bind_to_any_port("127.0.0.1");
  auto taken = runWith("127.0.0.1:" + std::to_string(port), "t");
  ASSERT_FALSE(taken);
  // The text between the two ends is the system's own error message, which differs by platform, so
  // only the start and the end are compared.
  EXPECT_TRUE(taken.error().message().starts_with(
      "serve: listen 127.0.0.1:" + std::to_string(port) + ": "));
  EXPECT_TRUE(taken.error().message().ends_with(" (is another eqo serve running?)"));
}

}  // namespace
}  // namespace eqo::gateway
