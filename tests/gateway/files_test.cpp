/*
 * Covers what the gateway writes or prints for its user: the token file, the body signature, the
 * systemd unit and the status table. Token tests work on real files in a temporary directory,
 * while the others compare returned text. Most expected texts are exact, so a change of wording or
 * spacing in them shows up here.
 */
#include <gtest/gtest.h>

#include "gateway/relay.hpp"
#include "gateway/status_report.hpp"
#include "gateway/tokens.hpp"
#include "gateway/unit_file.hpp"
#include "support/temp_dir.hpp"
#include "util/rfc3339.hpp"

namespace eqo::gateway {
namespace {

using testing::TempDir;

// 64 lower-case hex digits spell 32 bytes.
bool isToken(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TokenTest, CreatesReusesAndTrims) {
  TempDir dir;
  // Neither "new" nor "new/eqo" exists yet, so creating the token must also create its
  // directories.
  std::string path = dir.path() + "/new/eqo/serve.token";
  auto created = loadOrCreateToken(path);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(isToken(*created));
  EXPECT_EQ(TempDir::readFile(path), *created + "\n");
  // Only the owner may read the token or enter its directory.
  EXPECT_EQ(testing::modeOf(path), 0600);
  EXPECT_EQ(testing::modeOf(dir.path() + "/new/eqo"), 0700);
  // A second call must return the stored token; a fresh one each time would break clients holding
  // the first.
  EXPECT_EQ(loadOrCreateToken(path), *created);

  // Space around a token edited by hand is not part of it. A file with nothing but space counts as
  // having no token and gets a new one.
  dir.write("spaced", "  abc \n\n");
  EXPECT_EQ(loadOrCreateToken(dir.file("spaced")), "abc");
  dir.write("blank", " \n");
  auto replaced = loadOrCreateToken(dir.file("blank"));
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(isToken(*replaced));
  EXPECT_NE(randomHex(32), randomHex(32));
}

TEST(SignTest, HmacOfTheBody) {
  // HMAC-SHA256 test case 2 of RFC 4231.
  EXPECT_EQ(sign("Jefe", "what do ya want for nothing?"),
            "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(UnitFileTest, ContentPathAndSearchPath) {
  EXPECT_EQ(unitContent("/home/u/.local/bin/eqo", {"--api-addr", "A", "--send-gap", "20s"},
                        "/home/u/.local/bin:/usr/bin"),
            "[Unit]\n"
            "Description=eqo serve (WhatsApp store owner and group API)\n"
            "After=network-online.target\n"
            "\n"
            "[Service]\n"
            "ExecStart=/home/u/.local/bin/eqo serve --api-addr A --send-gap 20s\n"
            "Environment=PATH=/home/u/.local/bin:/usr/bin\n"
            "EnvironmentFile=-%h/.config/eqo/master.env\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "LimitNOFILE=65536\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  // With no arguments the space after "serve" remains, and the expected text includes it.
  EXPECT_NE(unitContent("/e", {}, "/p").find("ExecStart=/e serve \n"), std::string::npos);

  Environment env(std::map<std::string, std::string>{{"HOME", "/h"}, {"PATH", "/usr/bin"}});
  EXPECT_EQ(unitPath(env), "/h/.config/systemd/user/eqo-serve.service");
  // The user's own bin directory goes in front of PATH when it is missing. When PATH already lists
  // it, even last, PATH stays as it is and nothing is added twice.
  EXPECT_EQ(serviceSearchPath(env), "/h/.local/bin:/usr/bin");
  env.set("PATH", "/usr/bin:/h/.local/bin");
  EXPECT_EQ(serviceSearchPath(env), "/usr/bin:/h/.local/bin");
  // XDG_CONFIG_HOME, once set, takes the place of HOME's .config for the unit's path.
  env.set("XDG_CONFIG_HOME", "/x");
  EXPECT_EQ(unitPath(env), "/x/systemd/user/eqo-serve.service");
}

TEST(StatusReportTest, Table) {
  Status status;
  status.pid = 42;
  status.since = TimePoint(std::chrono::seconds(1'000'000));
  // One handle for each state the SYNCER column can show here: running with its pid, blocked by
  // another process, and stopped. A blocker of -1 still reads as blocked, and a handle without
  // messages shows "-".
  HandleStatus running{.handle = "whatsapp:biz", .account = "biz", .running = true, .pid = 7};
  running.events = 12;
  running.subscribers = {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"};
  HandleStatus blocked{.handle = "whatsapp:ops", .account = "ops"};
  blocked.blockedBy = -1;
  blocked.restarts = 3;
  HandleStatus stopped{.handle = "whatsapp:x", .account = "x"};
  status.handles = {running, blocked, stopped};
  // 10925 seconds are 3 * 3600 + 2 * 60 + 5, hence 3h2m5s.
  std::string text = statusReport(status, status.since + std::chrono::seconds(10925));
  EXPECT_EQ(text,
            "eqo serve pid 42, up 3h2m5s\n"
            "HANDLE        SYNCER             LAST LIVE MESSAGE  EVENTS  RESTARTS  SUBSCRIBERS\n"
            "whatsapp:biz  pid 7              -                  12      0         2\n"
            "whatsapp:ops  blocked by pid -1  -                  0       3         0\n"
            "whatsapp:x    stopped            -                  0       0         0\n");
}

// A status answer without "since", or with a start centuries away, is still
// reported rather than overflowing the uptime.
TEST(StatusReportTest, OutlandishStartTimes) {
  TimePoint now = TimePoint(std::chrono::seconds(1'700'000'000));
  Status status;
  status.pid = 42;
  // The zero time stands for an unset start and prints "-". For the two extreme starts only the
  // beginning of the line is checked, so the uptime shown for them is left open.
  status.since = kZeroTime;
  EXPECT_TRUE(statusReport(status, now).starts_with("eqo serve pid 42, up -\n"));
  status.since = TimePoint::max();
  EXPECT_TRUE(statusReport(status, now).starts_with("eqo serve pid 42, up "));
  status.since = TimePoint::min() + std::chrono::seconds(1);
  EXPECT_TRUE(statusReport(status, now).starts_with("eqo serve pid 42, up "));
}

}  // namespace
}  // namespace eqo::gateway
