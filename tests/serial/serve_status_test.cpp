// `eqo serve` on its fixed loopback address and `eqo serve status` asking
// it there; these run while no other test runs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ServeStatusTest, ReportsTheRunningGatewayAndItsAbsence) {
  FakeToolWorld world;
  world.writeConfig("whatsapp:\n    biz:\n        account: biz-acct\n");
  world.wacliFixture({{"accounts", {{"biz-acct", json::object()}}}});

  // Asked before any gateway is started, so it must fail with the hint on how to start one.
  auto none = world.eqo({"serve", "status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "eqo serve is not running. Start it: eqo serve install\n");

  TempDir dir;
  int errFd = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
  ChildProcess serve({.argv = {EQO_BINARY, "serve"}, .env = world.env(), .stderrFd = errFd});
  ::close(errFd);
  json doc;
  // Polls for at least ten seconds, until the gateway answers and its syncer runs. If that never
  // happens, the pid check below fails and prints the gateway's stderr.
  for (int i = 0; i < 500; ++i) {
    auto run = world.eqo({"serve", "status", "--json"});
    if (run.status == 0) {
      doc = json::parse(run.out);
      if (doc["handles"][0]["running"] == true) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(doc["pid"], serve.pid()) << TempDir::readFile(dir.file("err"));
  EXPECT_EQ(doc["handles"][0]["handle"], "whatsapp:biz");
  // Kept so that the end of the test can check that this process is gone too.
  int syncer = doc["handles"][0]["pid"];

  auto text = world.eqo({"serve", "status"});
  ASSERT_EQ(text.status, 0) << text.err;
  // A fresh gateway has seen no message, hence "-" and three zeros; only the uptime and the pids
  // vary.
  std::regex shape(
      "eqo serve pid \\d+, up \\d+s\n"
      "HANDLE        SYNCER\\s+LAST LIVE MESSAGE  EVENTS  RESTARTS  SUBSCRIBERS\n"
      "whatsapp:biz  pid " +
      std::to_string(syncer) + "\\s+-\\s+0\\s+0\\s+0\n");
  EXPECT_TRUE(std::regex_match(text.out, shape)) << text.out;

  // The first gateway still holds the fixed address, so a second must give up.
  auto second = world.eqo({"serve"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.ends_with("(is another eqo serve running?)\n")) << second.err;

  serve.signal(SIGINT);
  EXPECT_EQ(serve.exitCode(), 0);
  // Signal 0 only probes for existence, so a nonzero result means the syncer did not outlive the
  // gateway.
  EXPECT_NE(::kill(syncer, 0), 0);
}

}  // namespace
}  // namespace eqo::testing
