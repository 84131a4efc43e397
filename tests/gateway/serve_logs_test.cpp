// The syncers' log files of the built `eqo serve`.
#include <fcntl.h>
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "util/fd.hpp"

namespace eqo::gateway {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ServeLogsTest, AFloodingSyncerCannotGrowItsLogPastTheCap) {
  constexpr std::uintmax_t kCap = 10 * 1024 * 1024;
  testing::FakeToolWorld world;
  testing::TempDir dir;
  world.writeConfig("whatsapp:\n    biz:\n        account: biz-acct\n");
  // 35 MiB is three and a half times the cap, so the log has to roll over more than once before
  // the syncer exits.
  world.wacliFixture({{"accounts", {{"biz-acct", json::object()}}},
                      {"follow", {{"biz-acct", {{"spam_bytes", 35 * 1024 * 1024}, {"exit", 0}}}}}});
  Fd err(::open(dir.file("serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  testing::ChildProcess serve(
      testing::ChildProcess::Options{.argv = {EQO_BINARY, "serve", "--addr", "127.0.0.1:0"},
                                     .env = world.env(),
                                     .stderrFd = err.get()});
  // The restart message shows that the first syncer has ended, so its flood is over before the
  // sizes are read.
  ASSERT_TRUE(testing::eventually(
      [&] { return dir.read("serve.err").find("syncer exited; restarting") != std::string::npos; },
      60s))
      << dir.read("serve.err");
  std::string log = world.configDir() + "/logs/wacli-biz.log";
  EXPECT_LE(std::filesystem::file_size(log), kCap);
  ASSERT_TRUE(std::filesystem::exists(log + ".1"));
  EXPECT_LE(std::filesystem::file_size(log + ".1"), kCap);
  // Together the two files must hold more than one cap, so simply emptying the log at the limit
  // would fail. Only one older file is kept, which bounds the total at 20 MiB.
  EXPECT_GT(std::filesystem::file_size(log) + std::filesystem::file_size(log + ".1"), kCap);
  EXPECT_FALSE(std::filesystem::exists(log + ".2"));
  EXPECT_EQ(testing::modeOf(log), 0600);
  // SIGTERM must end serve with status 0, even after a syncer has exited.
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), 0) << dir.read("serve.err");
}

}  // namespace
}  // namespace eqo::gateway
