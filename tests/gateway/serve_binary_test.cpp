// `eqo serve` and its service subcommands on the built binary.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "gateway/relay.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "util/fd.hpp"

namespace eqo::gateway {
namespace {

using eqo::testing::eventually;

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeToolWorld;
using testing::TempDir;

// Status lists biz at index 0 and ops at index 1, and the tests below rely on those positions.
constexpr const char* kConfig = R"(whatsapp:
    biz:
        account: biz-acct
    ops:
        account: ops-acct
)";

// A subscriber that records what arrived and whether it was signed with its
// own secret.
struct Receiver {
  // The handler names this->secret because plain secret would mean the constructor's parameter,
  // which has already been moved from.
  explicit Receiver(std::string secret) : secret(std::move(secret)) {
    server.server().Post("/in", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      verified.push_back(req.get_header_value("X-Wacli-Signature") == sign(this->secret, req.body));
      bodies.push_back(req.body);
    });
    server.start();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
  std::string secret;
  testing::HttpTestServer server;
  // Guards bodies and verified, which the server's thread fills while the test polls count().
  std::mutex mutex;
  std::vector<std::string> bodies;
  // Filled under the same lock as bodies, so entry i of both belongs to the same request.
  std::vector<bool> verified;
};

// Runs the built binary in a fake home with a fake wacli. Tests that need a live server call
// startServe first, since it sets addr_ and client_, which status() uses; the others run one
// command at a time through world_.
class ServeBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.writeConfig(kConfig); }

  // Starts `eqo serve` on an OS-chosen port and waits for its address.
  void startServe(const json& fixture) {
    world_.wacliFixture(fixture);
    world_.env()["FAKE_WACLI_POSTS"] = errDir_.file("posts.log");
    // The server's stderr goes to a file so that err() can read it again and again while the
    // process is still running.
    errFd_ = Fd(::open(errDir_.file("serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    serve_ = std::make_unique<testing::ChildProcess>(
        testing::ChildProcess::Options{.argv = {EQO_BINARY, "serve", "--addr", "127.0.0.1:0"},
                                       .env = world_.env(),
                                       .stderrFd = errFd_.get()});
    std::smatch match;
    // The count of 2 ties this to kConfig: adding a handle there means changing the pattern.
    std::regex listening(R"(eqo serve: listening on (127\.0\.0\.1:\d+), owning 2 WhatsApp)");
    ASSERT_TRUE(eventually([&] {
      std::string text = err();
      // The address is copied out here because match points into text, which is gone once the
      // lambda returns. The comma expression then makes the condition true.
      return std::regex_search(text, match, listening) && (addr_ = match[1].str(), true);
    })) << err();
    client_ = std::make_unique<httplib::Client>("http://" + addr_);
  }
  std::string err() const { return TempDir::readFile(errDir_.file("serve.err")); }
  // A failed request gives a null value instead of an error, so polling conditions simply compare
  // unequal and try again.
  json status() {
    auto res = client_->Get("/status");
    return res ? json::parse(res->body) : json();
  }

  FakeToolWorld world_;
  TempDir errDir_;
  Fd errFd_;
  // Declared after the directories, so it is destroyed before them.
  std::unique_ptr<testing::ChildProcess> serve_;
  std::string addr_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServeBinaryTest, TwoSyncersRelayRestartAndStopOnSigterm) {
  // The biz event is held back until this file appears. The test creates it only after both
  // subscriptions are in place, so the event can't go out before anyone is listening. The ops
  // syncer exits with 1 at once to exercise restarts.
  std::string gate = errDir_.file("go");
  startServe({{"accounts", {{"biz-acct", json::object()}, {"ops-acct", json::object()}}},
              {"follow",
               {{"biz-acct", {{"wait_for_file", gate}, {"events", {R"({"text":"hi"})"}}}},
                {"ops-acct", {{"exit", 1}}}}}});
  std::string token = TempDir::readFile(world_.configDir() + "/serve.token");
  // 64 hex digits and the newline, which must come off before the token goes into a header.
  ASSERT_EQ(token.size(), 65u);
  token.pop_back();
  EXPECT_EQ(testing::modeOf(world_.configDir() + "/serve.token"), 0600);
  // No --api-addr was given, so no API token may be created.
  EXPECT_FALSE(std::ifstream(world_.configDir() + "/serve-api.token").good());

  Receiver first("first-secret");
  Receiver second("second-secret");
  for (auto* r : {&first, &second}) {
    auto res = client_->Post(
        "/subscribe", {{"Authorization", "Bearer " + token}},
        json{{"handle", "whatsapp:biz"}, {"url", r->server.url("/in")}, {"secret", r->secret}}
            .dump(),
        "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 204);
  }
  ASSERT_TRUE(eventually([&] {
    json s = status();
    return s["handles"][0]["running"] == true;
  })) << err();
  // The contact cache was not rebuilt today, so the daily job runs at start.
  ASSERT_TRUE(eventually([&] {
    return err().find("eqo serve: contact cache rebuilt (") != std::string::npos;
  })) << err();
  EXPECT_TRUE(std::ifstream(world_.configDir() + "/contacts.json").good());
  // Noted while the syncer is alive, to check after shutdown that it is gone.
  int bizPid = status()["handles"][0]["pid"];
  std::ofstream(gate).put('\n');
  ASSERT_TRUE(eventually([&] { return first.count() == 1 && second.count() == 1; })) << err();
  EXPECT_EQ(first.bodies[0], R"({"text":"hi"})");
  EXPECT_EQ(second.bodies[0], R"({"text":"hi"})");
  EXPECT_TRUE(first.verified[0]);
  EXPECT_TRUE(second.verified[0]);

  // The crashing ops syncer comes back after the first delay of 5 s.
  ASSERT_TRUE(eventually([&] { return status()["handles"][1]["restarts"] == 1; })) << err();
  auto crashedAt = std::chrono::steady_clock::now();
  EXPECT_NE(err().find("eqo serve: whatsapp:ops syncer exit status 1; restarting in 5s"),
            std::string::npos)
      << err();
  // The clock started when a poll noticed the first restart, which may be a little after it
  // happened, so the lower bound is 4 s and not 5 s. The 10 s limit leaves room for the delay
  // itself.
  ASSERT_TRUE(eventually([&] { return status()["handles"][1]["restarts"] == 2; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - crashedAt, 4s);
  EXPECT_EQ(status()["handles"][1]["last_exit"], "exit status 1");
  EXPECT_TRUE(std::ifstream(world_.configDir() + "/logs/wacli-biz.log").good());

  serve_->signal(SIGTERM);
  EXPECT_EQ(serve_->exitCode(), 0) << err();
  // Signal 0 delivers nothing and only asks whether the process exists, so a nonzero result means
  // it has ended. The loop asks the same for each logged tool call, so that no child outlives the
  // server.
  EXPECT_NE(::kill(bizPid, 0), 0);
  for (const auto& call : world_.log()) {
    EXPECT_NE(::kill(call["pid"].get<int>(), 0), 0) << call.dump();
  }
}

TEST_F(ServeBinaryTest, RefusesANonLoopbackAddress) {
  auto run = world_.eqo({"serve", "--addr", "0.0.0.0:14320"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "serve: refusing to listen on \"0.0.0.0:14320\": loopback only\n");
  // A stray argument is refused as well.
  run = world_.eqo({"serve", "extra"});
  EXPECT_EQ(run.status, 1);
}

TEST_F(ServeBinaryTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  std::string log = errDir_.file("argv.log");
  // One script stands in for both tools: it logs its own name and arguments, and as loginctl it
  // also prints $LINGER, which lets the test choose the linger state.
  std::string script = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + log +
                       "\n[ \"$(basename \"$0\")\" = loginctl ] && echo \"$LINGER\"\nexit 0\n";
  world_.writeFile("bin/systemctl", script, 0755);
  world_.writeFile("bin/loginctl", script, 0755);
  world_.env()["USER"] = "alice";
  world_.env()["LINGER"] = "yes";
  std::string home = world_.env()["HOME"];
  std::string unit = world_.env()["XDG_CONFIG_HOME"] + "/systemd/user/eqo-serve.service";

  // What follows the bare -- is passed on into the unit's ExecStart line.
  auto run = world_.eqo({"serve", "install", "--", "--api-addr", "10.8.0.1:14321"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "installed " + unit + " (" + std::string(EQO_BINARY) +
                         " serve). Check: eqo serve status\n");
  std::string content = TempDir::readFile(unit);
  EXPECT_NE(
      content.find("ExecStart=" + std::string(EQO_BINARY) + " serve --api-addr 10.8.0.1:14321\n"),
      std::string::npos);
  EXPECT_NE(content.find("Environment=PATH=" + home + "/.local/bin:" + world_.env()["PATH"] + "\n"),
            std::string::npos);
  // The unit is readable by everyone (0644), so the master key must not appear in it.
  EXPECT_EQ(content.find("EQO_MASTER_KEY"), std::string::npos);
  EXPECT_EQ(testing::modeOf(unit), 0644);
  // The order matters: systemd has to reload before it can enable and restart a newly written
  // unit.
  EXPECT_EQ(TempDir::readFile(log),
            "systemctl --user daemon-reload\nsystemctl --user enable eqo-serve.service\n"
            "systemctl --user restart eqo-serve.service\n"
            "loginctl show-user alice -p Linger --value\n");

  // Without linger the install still completes, but the command exits with 1 so that the advice
  // isn't missed.
  world_.env()["LINGER"] = "no";
  run = world_.eqo({"serve", "install"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "eqo serve install: installed and started, but linger is off: it stops at logout and "
            "won't start at boot. As root, run: loginctl enable-linger alice\n");

  // The second round finds no unit left and must still succeed.
  for (int i = 0; i < 2; ++i) {
    run = world_.eqo({"serve", "uninstall"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "eqo serve uninstalled\n");
  }
  EXPECT_FALSE(std::ifstream(unit).good());

  // Now the first systemctl call fails, and the error must name that command and carry its stderr
  // text.
  world_.writeFile("bin/systemctl", "#!/bin/sh\necho 'Failed to connect to bus' >&2\nexit 1\n",
                   0755);
  run = world_.eqo({"serve", "install"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "eqo serve install: systemctl --user daemon-reload: Failed to connect to bus\n");
}

}  // namespace
}  // namespace eqo::gateway
