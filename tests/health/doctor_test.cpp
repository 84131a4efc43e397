// `eqo doctor`: its checks in order, on the built binary (fake provider,
// fake tools, a real keyring) and in-process where exact times matter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/health/doctor_command.hpp"
#include "health/health_home.hpp"
#include "support/child_process.hpp"
#include "support/keyring_session.hpp"
#include "support/memory_store.hpp"
#include "support/temp_dir.hpp"
#include "util/duration.hpp"
#include "vault/file_store.hpp"
#include "vault/secret_keyring.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// A clock frozen at one moment. Expiries are stored as offsets from the same moment, so the time
// left is exact to the millisecond and does not shrink while the test runs.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TimePoint now) : now_(now) {}
  TimePoint now() const override { return now_; }

 private:
  TimePoint now_;
};

// Runs the checks in-process against one google client, a memory store and no identity registry.
// Each pass therefore gives five checks in a fixed order: config, store, google:work, ms and the
// missing identity registry.
TEST(DoctorChecksTest, ExpiryWordingAndProviderWarnings) {
  TempDir dir;
  dir.write("config.yaml", "google:\n    work:\n        client_id: gid\n");
  auto config = config::load(dir.file("config.yaml"));
  ASSERT_TRUE(config);
  auto providers = provider::defaultRegistry(*config, {}, {});
  const TimePoint now = TimePoint(std::chrono::seconds(1'700'000'000));
  MemoryStore store;
  // Stores a google record that expires `left` after the frozen now. Putting the same label again
  // replaces the earlier record, which is why the loop below keeps seeing one stored account. The
  // ASSERT leaves only this lambda on failure, not the whole test.
  auto add = [&](const std::string& label, Duration left, const std::string& refresh) {
    vault::TokenRecord r;
    r.provider = "google";
    r.label = label;
    r.refreshToken = refresh;
    r.expiresAt = now + left;
    ASSERT_TRUE(store.put(Context::background(), r));
  };
  using std::chrono::milliseconds;
  add("work", milliseconds(4 * 60'000 + 12'400), "r");
  FixedClock clock(now);
  // The deps refer to the store, the providers and the clock, so these must outlive each runChecks
  // call. The null pointer is what yields "no identity registry" in the last check.
  health::CheckDeps deps{dir.file("config.yaml"), &store, *providers, nullptr, clock};

  struct Case {
    Duration left;
    std::string refresh;
    std::string status;
    // Below five minutes left the wording is "expires in", rounded to the second: 4m12.4s gives
    // 4m12s. From exactly five minutes on it is "valid for", and long spans round to the minute
    // with halves going up: 2h0m30s gives 2h1m0s. Zero left already counts as expired. A missing
    // refresh token fails even with an hour to go.
    std::string detail;
  } cases[] = {
      {milliseconds(4 * 60'000 + 12'400), "r", "ok", "expires in 4m12s; refreshes on next use"},
      {milliseconds(2 * 3'600'000 + 30'000), "r", "ok", "valid for 2h1m0s"},
      {std::chrono::minutes(5), "r", "ok", "valid for 5m0s"},
      {Duration::zero(), "r", "warn",
       "access token expired; the next `eqo call` refreshes it automatically"},
      {std::chrono::hours(1), "", "fail",
       "no refresh token \xE2\x80\x94 this handle cannot renew itself. Run: eqo login google:work "
       "--force"},
  };
  for (const auto& c : cases) {
    add("work", c.left, c.refresh);
    auto checks = health::runChecks(Context::background(), deps);
    // Fatal on purpose, as the lines below index the checks without a further bound test.
    ASSERT_EQ(checks.size(), 5u);
    EXPECT_EQ(checks[0].detail, "parsed");
    EXPECT_EQ(checks[1].detail, "1 stored account(s)");
    EXPECT_EQ(checks[2].name, "google:work");
    EXPECT_EQ(checks[2].status, c.status) << c.detail;
    EXPECT_EQ(checks[2].detail, c.detail);
    // The config names only google, yet ms is a known provider without an account, so it gets a
    // warning of its own, and the advice keeps the literal <label> because there is none to name.
    EXPECT_EQ(checks[3].name, "ms");
    EXPECT_EQ(checks[3].status, "warn");
    EXPECT_EQ(checks[3].detail, "provider known but no account stored. Run: eqo login ms:<label>");
    EXPECT_EQ(checks[4].detail, "no identity registry");
  }

  // This label has a token but no client in the config. The google:work record from the last case
  // is still in the store.
  add("gone", std::chrono::hours(1), "r");
  auto checks = health::runChecks(Context::background(), deps);
  // The newly added record takes index 2, ahead of google:work, although it was stored later.
  EXPECT_EQ(checks[2].name, "google:gone");
  EXPECT_EQ(checks[2].status, "fail");
  EXPECT_EQ(checks[2].detail,
            "stored, but no OAuth client is configured. Run: eqo setup google --label gone");
}

// The rule shows at the half: 1500 ms goes to 2 s and 1499 ms to 1 s, while -1500 ms goes to -2 s
// and not to -1 s.
TEST(DoctorChecksTest, RoundsHalvesAwayFromZero) {
  using std::chrono::milliseconds;
  EXPECT_EQ(roundDuration(milliseconds(1500), std::chrono::seconds(1)), milliseconds(2000));
  EXPECT_EQ(roundDuration(milliseconds(1499), std::chrono::seconds(1)), milliseconds(1000));
  EXPECT_EQ(roundDuration(milliseconds(-1500), std::chrono::seconds(1)), milliseconds(-2000));
}

class DoctorTest : public ::testing::Test {
 protected:
  HealthHome h;
};

TEST_F(DoctorTest, CleanSystemPassesAndIdentitiesAreProbed) {
  h.home.login("google:work");
  h.home.login("ms:corp");
  // Counted after both logins, so that their own requests to the provider are left out of the
  // comparison at the end.
  const std::size_t before = h.providerRequests();
  RunResult run = h.eqo({"doctor", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json report = json::parse(run.out);
  EXPECT_EQ(report["failures"], 0);
  EXPECT_EQ(report["warnings"], 0);
  // Area, name and status are joined into one string per check, so a single matcher can test
  // content, order and number together.
  std::vector<std::string> lines;
  for (const auto& check : report["checks"]) {
    lines.push_back(check["area"].get<std::string>() + " " + check["name"].get<std::string>() +
                    " " + check["status"].get<std::string>());
  }
  EXPECT_THAT(lines,
              ::testing::ElementsAre("config load ok", "store open ok", "oauth google:work ok",
                                     "oauth ms:corp ok", "identity github:me ok",
                                     "identity whatsapp:biz ok", "identity whatsapp:ops ok"));
  // The binary runs on the real clock, so the exact time left is not known here and only the
  // wording is compared.
  EXPECT_THAT(report["checks"][2]["detail"].get<std::string>(),
              ::testing::StartsWith("valid for "));
  EXPECT_EQ(h.providerRequests(), before);  // never refreshes
}

// The google login leaves ms without an account, which is the one warning, and the new fixture
// unlinks biz, which is the one failure.
TEST_F(DoctorTest, UnpairedFailsUnsetProviderWarns) {
  h.home.login("google:work");
  h.tools.wacliFixture({{"accounts",
                         {{"biz", {{"authenticated", false}}},
                          {"ops", {{"authenticated", true}, {"phone", "1"}}}}}});
  RunResult run = h.eqo({"doctor"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "1 check(s) failed\n");
  // Columns are padded to the widest cell plus two spaces: whatsapp:biz has 12 characters, so
  // CHECK takes 14.
  EXPECT_THAT(run.out,
              ::testing::StartsWith("AREA      CHECK         STATUS  DETAIL\n"
                                    "config    load          ok      parsed\n"
                                    "store     open          ok      1 stored account(s)\n"));
  EXPECT_THAT(run.out,
              HasSubstr("oauth     ms            warn    provider known but no account stored. "
                        "Run: eqo login ms:<label>\n"));
  EXPECT_THAT(run.out, HasSubstr("identity  whatsapp:biz  fail    wacli account \"biz\" exists but "
                                 "no device is linked."));
  // The seven are config, store, google:work, ms, github:me, whatsapp:biz and whatsapp:ops.
  // Warnings appear in this total but not in the count on stderr.
  EXPECT_THAT(run.out, HasSubstr("\n7 check(s): 1 failure(s), 1 warning(s)\n"));
}

TEST_F(DoctorTest, ManagedToolsOthersCanWriteFail) {
  const std::string dir = h.home.configDir() + "/tools";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(fakePath("fake-gh"), dir + "/gh");
  // Runs doctor, finds the tools check, compares its status and the exit code that follows from
  // it, and returns the detail. It uses EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value.
  auto toolsLine = [&](const std::string& status) {
    RunResult run = h.eqo({"doctor", "--json"});
    json report = json::parse(run.out);
    for (const auto& check : report["checks"]) {
      if (check["area"] == "tools") {
        EXPECT_EQ(check["status"], status) << check;
        EXPECT_EQ(run.status, status == "fail" ? 1 : 0) << run.err;
        return check["detail"].get<std::string>();
      }
    }
    ADD_FAILURE() << "no tools check in " << run.out;
    return std::string();
  };
  // Set explicitly, since the mode of a newly created directory depends on the umask.
  std::filesystem::permissions(dir, std::filesystem::perms(0700));
  EXPECT_EQ(toolsLine("ok"), dir + " is yours and writable by no one else");

  // The directory stays at 0700 here, so the failure can only come from the mode of the file
  // itself.
  std::filesystem::permissions(dir + "/gh", std::filesystem::perms(0777));
  EXPECT_EQ(toolsLine("fail"), "refusing the managed tool " + dir +
                                   "/gh: it is writable by group or others (mode 0777). Run: "
                                   "chmod go-w " +
                                   dir + "/gh");
  // The file is restored first, leaving the directory as the only cause. Mode 0775 shows that
  // group write is enough to fail.
  std::filesystem::permissions(dir + "/gh", std::filesystem::perms(0755));
  std::filesystem::permissions(dir, std::filesystem::perms(0775));
  EXPECT_THAT(toolsLine("fail"), ::testing::StartsWith("refusing the managed tools directory "));
}

TEST(DoctorNoConfigTest, MissingConfigurationFailsFirstAndSkipsProviderWarnings) {
  OAuthHome home;
  std::filesystem::remove(home.configDir() + "/config.yaml");
  RunResult run = home.eqo({"doctor", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "1 check(s) failed\n");
  json report = json::parse(run.out);
  EXPECT_EQ(report["checks"][0]["status"], "fail");
  EXPECT_EQ(report["checks"][0]["detail"],
            "config: not configured (run `eqo setup`). Fix or remove the file, then re-run `eqo "
            "setup`");
  // Without a config there is no provider warning at all, not even for ms, which warns when google
  // alone is configured.
  for (const auto& check : report["checks"]) EXPECT_NE(check["area"], "oauth");
  EXPECT_EQ(report["checks"].back()["detail"], "no whatsapp: bindings configured");
}

// The master key lives in a real Secret Service here.
class DoctorKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.exportToProcess();  // libsecret reads the bus address from this process
    env_ = withPath(session_.env());
    std::filesystem::create_directories(session_.configHome() + "/eqo");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store opens or a child process reads it.
    std::ofstream(session_.configHome() + "/eqo/config.yaml")
        << "google:\n    work:\n        client_id: gid\n";
    // Storing a token from this process puts the master key into the keyring before the binary
    // first runs. The binary must then find that key to read the record.
    auto store = vault::FileStore::open(
        session_.environment(), std::make_shared<vault::SecretKeyring>(session_.environment()));
    ASSERT_TRUE(store);
    vault::TokenRecord r;
    r.provider = "google";
    r.label = "work";
    r.refreshToken = "refresh";
    // Far in the future (the year 2096), because the binary compares it with the real clock.
    r.expiresAt = TimePoint(std::chrono::seconds(4'000'000'000));
    auto put = (*store)->put(Context::background(), r);
    ASSERT_TRUE(put) << put.error().message();
  }
  // Passes the session's environment on, so the child reaches the same keyring and config as
  // SetUp.
  RunResult eqo(const std::vector<std::string>& args) { return runEqo(args, {.env = env_}); }

  KeyringSession session_;
  std::map<std::string, std::string> env_;
};

TEST_F(DoctorKeyringTest, ReadsThroughTheKeyringAndNeverWritesIt) {
  RunResult accounts = eqo({"accounts"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  EXPECT_THAT(accounts.out, HasSubstr("google    work"));
  RunResult doctor = eqo({"doctor"});
  EXPECT_THAT(doctor.out, HasSubstr("1 stored account(s)"));
  // Still one item after two commands, so neither run added a second master key beside the one
  // made in SetUp.
  EXPECT_EQ(session_.countItems("eqovault", "master-key"), 1);
}

// Two different states with different advice: a keyring that is present but locked, then no
// service at all. Locking must come first, since a stopped service cannot be locked.
TEST_F(DoctorKeyringTest, LockedOrMissingKeyringSaysWhatToDo) {
  session_.lockLoginKeyring();
  RunResult locked = eqo({"doctor"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_THAT(locked.out, HasSubstr("unlock your keyring (log in to your desktop session) and "
                                    "re-run"));
  EXPECT_THAT(locked.out, ::testing::Not(HasSubstr("macOS")));

  session_.stopKeyring();
  RunResult missing = eqo({"doctor"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out,
              HasSubstr("No Secret Service is running \xE2\x80\x94 start gnome-keyring "
                        "(or another Secret Service) or set EQO_MASTER_KEY"));
}

}  // namespace
}  // namespace eqo::testing
