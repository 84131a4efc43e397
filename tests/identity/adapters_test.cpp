/*
 * Exercises the gh and wacli adapters in-process, with a scripted runner in place of the real
 * tools. A test registers answers under the argument string of a command, without the tool's name,
 * then calls the adapter and inspects the plan, probe or health report it builds. A later answer
 * for the same string replaces the earlier one, and a command without an answer counts as failed,
 * which is how the fallback paths are reached. Health ages are measured from one fixed moment, so
 * limits can be tested to the nanosecond. The parsers and the age formatter are tested on plain
 * values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/errors.hpp"
#include "identity/github.hpp"
#include "identity/whatsapp.hpp"
#include "scripted_runner.hpp"
#include "util/rfc3339.hpp"

namespace eqo::identity {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::ScriptedRunner;

ContextPtr ctx() {
  return Context::background();
}

// A resolver that always finds the tool under /opt/tools.
class FixedResolver final : public Resolver {
 public:
  // The path comes from the name alone, with no look at the disk, so gh resolves to /opt/tools/gh
  // on any machine.
  Result<Tool> resolve(std::string_view name) const override {
    return Tool{std::string(name), "/opt/tools/" + std::string(name), Source::Managed};
  }
};

struct GitHubFixture {
  // Declared before the adapter because members are initialised in this order and the adapter is
  // built with this runner. Both share it, so answers added later reach the adapter.
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  // The spaces around the login are deliberate: the commands and messages below expect plain
  // octocat, so the adapter has to trim it.
  GitHub adapter{Bindings{{"me", {.login = " octocat "}}}, runner,
                 std::make_shared<FixedResolver>()};
};

TEST(GitHubTest, PreviewMatchesTheRealPlanButTheToken) {
  GitHubFixture f;
  f.runner->answer("auth token --user octocat", "gho_abc\n");
  auto real = f.adapter.prepare(ctx(), "me", {"gh", "pr", "list"});
  ASSERT_TRUE(real) << real.error().message();
  // Taken after the real prepare, which had to ask gh for the token. The preview must leave the
  // count unchanged.
  auto runsBefore = f.runner->calls.size();
  auto preview = f.adapter.preparePreview(ctx(), "me", {"gh", "pr", "list"});
  ASSERT_TRUE(preview);
  EXPECT_EQ(f.runner->calls.size(), runsBefore);
  EXPECT_EQ(real->env[0], "GH_TOKEN=gho_abc");
  // The placeholder sits in the same slot as the real token, so a preview shows which variable
  // would be set without fetching its value.
  EXPECT_EQ(preview->env[0], "GH_TOKEN=<not resolved for preview>");
  EXPECT_EQ(real->unset, preview->unset);
  EXPECT_EQ(real->note, preview->note);
  EXPECT_THAT(real->note, HasSubstr("gh login \"octocat\""));
  EXPECT_THAT(real->note, ::testing::Not(HasSubstr("NOTE:")));
  // The printable form of a plan must not contain the token, even though env holds it.
  EXPECT_THAT(real->str(), ::testing::Not(HasSubstr("gho_abc")));
}

// A missing runner is an error for prepare, which needs the token, but not for probe, which falls
// back to describing the binding and leaves the state Unknown.
TEST(GitHubTest, WithoutRunnerNoPlanAndNoProbe) {
  GitHub adapter(Bindings{{"me", {.login = "octocat"}}}, nullptr, nullptr);
  EXPECT_THAT(adapter.prepare(ctx(), "me", {"gh", "pr"}).error().message(),
              HasSubstr("cannot be prepared without a command runner"));
  auto probe = adapter.probe(ctx(), "me");
  EXPECT_EQ(probe.status.state, State::Unknown);
  EXPECT_EQ(probe.status.detail, "bound to gh login \"octocat\"; not probed");
  // The empty command is reported ahead of the missing runner, as the error kind shows.
  EXPECT_TRUE(adapter.prepare(ctx(), "me", {}).error().is(kErrNoCommand));
}

// Each block has its own fixture, so no answer carries over. The probe asks for JSON first and
// turns to the plain text when the JSON is unreadable or does not list the login.
TEST(GitHubTest, ProbeReadsJsonThenFallsBackToText) {
  {
    GitHubFixture f;
    f.runner->answer("auth status --json hosts",
                     R"({"hosts":{"github.com":[{"login":"octocat","host":"github.com"}]}})");
    auto probe = f.adapter.probe(ctx(), "me");
    // A login found in the list still gives Unknown: gh knowing the name does not prove that its
    // credential works.
    EXPECT_EQ(probe.status.state, State::Unknown);
    EXPECT_THAT(probe.status.detail, HasSubstr("gh knows login \"octocat\""));
    EXPECT_EQ(probe.status.tool.path, "/opt/tools/gh");
  }
  {
    GitHubFixture f;
    // Valid JSON without any host is not taken as proof that the login is missing. The text answer
    // is consulted as well.
    f.runner->answer("auth status --json hosts", R"({"hosts":{}})");
    // The first output is empty and the text comes in the last argument, so the probe has to read
    // both streams.
    f.runner->answer("auth status", "", 0, "  Logged in to github.com account 'octocat' (x)\n");
    EXPECT_EQ(f.adapter.probe(ctx(), "me").status.state, State::Unknown);
  }
  {
    GitHubFixture f;
    f.runner->answer("auth status --json hosts", "not json");
    f.runner->answer("auth status", "Logged in account \"someone\"\n");
    auto probe = f.adapter.probe(ctx(), "me");
    // Dangling needs an answer from gh that lacks the login. Here the text names only someone
    // else.
    EXPECT_EQ(probe.status.state, State::Dangling);
    EXPECT_EQ(
        probe.status.detail,
        "gh has no login \"octocat\". Authenticate it (`gh auth login`) or repoint github:me");
  }
  {
    GitHubFixture f;  // gh answers nothing at all
    auto probe = f.adapter.probe(ctx(), "me");
    // Silence is not evidence of a missing login, so the state is Unknown and not Dangling.
    EXPECT_EQ(probe.status.state, State::Unknown);
    EXPECT_THAT(probe.status.detail, HasSubstr("did not answer"));
  }
  {
    GitHubFixture f;
    auto probe = f.adapter.probe(ctx(), "nope");
    ASSERT_TRUE(probe.error);
    EXPECT_TRUE(probe.error->is(kErrUnknownLabel));
    // The status still carries the handle and the owner when the label is unknown, so a report can
    // name the row that failed.
    EXPECT_EQ(probe.status.handle, "github:nope");
    EXPECT_EQ(probe.status.owner, "gh");
  }
}

// Accepts both quote styles and keeps the order of appearance. The final "account" has nothing
// after it and must add no entry.
TEST(GitHubTest, ParsesQuotedLogins) {
  EXPECT_EQ(parseGHAuthStatusLogins("x account \"a\"\n account 'b' y\naccount"),
            (std::vector<std::string>{"a", "b"}));
}

// The limit is 2.40, compared by number and not as text: 2.9.1 is old although "2.9" sorts after
// "2.40". The major version decides first, so 1.14.0 is old and 3.0.0 is not. A version that is no
// number, such as DEV or an empty string, is not called old, so gh is not blamed without evidence.
TEST(GitHubTest, TellsAGhTooOldForPerAccountTokens) {
  struct Case {
    std::string text, version;
    bool old;
  } cases[] = {
      {"gh version 2.23.0 (2023-02-07)\nhttps://github.com/cli/cli/releases/tag/v2.23.0\n",
       "2.23.0", true},
      {"gh version 2.9.1 (2022-04-01)\n", "2.9.1", true},
      {"gh version 1.14.0\n", "1.14.0", true},
      {"gh version 2.40.0 (2023-12-07)\n", "2.40.0", false},
      {"gh version 2.62.0\n", "2.62.0", false},
      {"gh version 3.0.0\n", "3.0.0", false},
      {"gh version DEV\n", "DEV", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    // The version is the word after "gh version", ending at a space or line break. Text without it
    // gives an empty string.
    EXPECT_EQ(parseGHVersion(c.text), c.version) << c.text;
    EXPECT_EQ(ghTooOldForUserTokens(c.version), c.old) << c.version;
  }
}

// The WhatsApp counterpart of GitHubFixture, with the same rule that the runner comes before the
// adapter. Its one binding maps label biz to the account of that name.
struct WhatsAppFixture {
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  WhatsApp adapter{Bindings{{"biz", {.account = "biz"}}}, runner,
                   std::make_shared<FixedResolver>()};
};

TEST(WhatsAppTest, InjectsTheAccountAfterWordZero) {
  WhatsAppFixture f;
  auto plan = f.adapter.prepare(ctx(), "biz", {"/usr/bin/wacli", "chats", "list"});
  ASSERT_TRUE(plan);
  // The program to start is the resolved one, even though the caller typed another path.
  EXPECT_EQ(plan->path, "/opt/tools/wacli");
  // Word 0 stays as typed and the account flag goes in front of the subcommand, where wacli takes
  // its global options.
  EXPECT_EQ(plan->args,
            (std::vector<std::string>{"/usr/bin/wacli", "--account", "biz", "chats", "list"}));
  // No token is needed for wacli, so preparing a plan runs nothing.
  EXPECT_TRUE(f.runner->calls.empty());
  EXPECT_TRUE(f.adapter.prepare(ctx(), "x", {"gh"}).error().is(kErrUnknownLabel));
}

TEST(WhatsAppTest, HeldStoreBlocksLoginWithOrWithoutPid) {
  WhatsAppFixture f;
  // Two commands share the work: the JSON answer says whether the store is locked, and the plain
  // text one supplies the process id if it has one.
  f.runner->answer("--json --account biz doctor", R"({"success":true,"data":{"lock_held":true}})");
  f.runner->answer("--account biz doctor", "ACCOUNT biz\n");
  auto blocked = f.adapter.prepareLogin(ctx(), "biz");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is(kErrLoginBlocked));
  // Without a pid line the message goes straight from the account to the next sentence, leaving no
  // empty brackets.
  EXPECT_THAT(blocked.error().message(),
              HasSubstr("holds wacli's store for account \"biz\". That is usually"));
  // Replaces only the text answer. The lock itself still comes from the JSON above.
  f.runner->answer("--account biz doctor", "LOCK_OWNER_PID   4242\n");
  EXPECT_THAT(f.adapter.prepareLogin(ctx(), "biz").error().message(),
              HasSubstr("account \"biz\" (pid 4242). That"));
  EXPECT_TRUE(f.adapter.storeHeld(ctx(), "biz"));
}

// An empty phone argument means that wacli is asked for the linked number, with --read-only so
// that asking does not change its store.
TEST(WhatsAppTest, RepairTakesThePhoneFromWacli) {
  WhatsAppFixture f;
  f.runner->answer("--json --read-only --account biz auth status",
                   R"({"data":{"authenticated":true,"phone":"15550100"}})");
  auto plan = f.adapter.prepareRepair(ctx(), "biz", "");
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->phone, "15550100");
  // This fixture has no answers, so no number can be found, and the error tells the user to pass
  // one.
  WhatsAppFixture none;
  EXPECT_EQ(none.adapter.prepareRepair(ctx(), "biz", "").error().message(),
            "whatsapp:biz has no linked number to re-pair; pass --phone");
}

// A negative age means there is no time to report. Below an hour the age is rounded to the minute,
// so 29s gives 0s. The unit is picked before rounding, which is why 59m31s prints as 1h0m0s but a
// full hour as 1h. From one hour on, whole hours are cut and not rounded (47h59m gives 47h), and
// from 48 hours whole days: 221 hours give 9d.
TEST(RoundAgeTest, Buckets) {
  using namespace std::chrono;
  EXPECT_EQ(roundAge(Duration(-1)), "n/a");
  EXPECT_EQ(roundAge(seconds(29)), "0s");
  EXPECT_EQ(roundAge(minutes(5) + seconds(10)), "5m0s");
  EXPECT_EQ(roundAge(minutes(59) + seconds(31)), "1h0m0s");
  EXPECT_EQ(roundAge(hours(1)), "1h");
  EXPECT_EQ(roundAge(hours(47) + minutes(59)), "47h");
  EXPECT_EQ(roundAge(hours(48)), "2d");
  EXPECT_EQ(roundAge(hours(24 * 9 + 5)), "9d");
}

struct HealthCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  json doctor;    // data of the doctor answer
  json messages;  // data.messages
  Health want;
  std::string evidence;  // a part of the evidence
};

// Used both to build the timestamps and as the now passed to health, so ages come out exact
// whatever the real date is.
const TimePoint kNow = parseRFC3339("2026-03-01T12:00:00Z").value();

// The timestamp of a moment `d` before kNow. Nanoseconds are kept, which the case just past 15
// minutes depends on.
std::string ago(std::chrono::nanoseconds d) {
  return formatRFC3339(kNow - d);
}

// Builds `total` messages with one shared timestamp, the first `empty` of them without content.
json messagesOf(int total, int empty, std::string stamp, bool fromMe = false) {
  json list = json::array();
  for (int i = 0; i < total; ++i) {
    // A message without content has an empty Text but the display text "(message)". That
    // placeholder must not be mistaken for content. MediaType is empty throughout, so no message
    // counts as media.
    list.push_back({{"Text", i < empty ? "" : "hi"},
                    {"DisplayText", i < empty ? "(message)" : ""},
                    {"MediaType", ""},
                    {"FromMe", fromMe},
                    {"Timestamp", stamp}});
  }
  return list;
}

class HealthTest : public ::testing::TestWithParam<HealthCase> {};

// Feeds one case through both commands that health reads, doctor and the newest 50 messages. The
// argument strings must match exactly, so a changed limit or flag in the adapter would leave the
// command without an answer.
TEST_P(HealthTest, Verdict) {
  const auto& c = GetParam();
  WhatsAppFixture f;
  f.runner->answer("--json --read-only --account biz doctor", json{{"data", c.doctor}}.dump());
  f.runner->answer("--json --read-only --account biz messages list --limit 50",
                   json{{"data", {{"messages", c.messages}}}}.dump());
  auto report = f.adapter.health(ctx(), "biz", kNow);
  EXPECT_EQ(report.health, c.want) << report.evidence;
  EXPECT_THAT(report.evidence, HasSubstr(c.evidence));
  EXPECT_EQ(report.handle, "whatsapp:biz");
}

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// The pairs mark the limits. Of 50 messages, 26 without content need a repair while 25, exactly
// half, are still Ok. A sync 2h old is Ok and one 30h old is not. What the old sync means then
// depends on the last activity: up to and including 15 minutes ago a syncer is running but brings
// nothing, so NeedsRepair; one nanosecond more gives Stale. Outgoing messages do not count as
// fresh, and a year 1 timestamp or null reads as never.
INSTANTIATE_TEST_SUITE_P(
    Rules, HealthTest,
    ::testing::Values(
        HealthCase{"unlinked",
                   {{"authenticated", false}},
                   json::array(),
                   Health::NeedsRepair,
                   "wacli account \"biz\" has no linked device"},
        HealthCase{"mostly_empty",
                   {{"authenticated", true}},
                   messagesOf(50, 26, ago(minutes(1))),
                   Health::NeedsRepair,
                   "26/50 newest messages have no content — the session can no longer decrypt"},
        HealthCase{"half_empty",
                   {{"authenticated", true}},
                   messagesOf(50, 25, ago(minutes(1))),
                   Health::Ok,
                   "(1m0s ago)"},
        HealthCase{"only_outgoing",
                   {{"authenticated", true}},
                   messagesOf(3, 0, ago(minutes(1)), true),
                   Health::Stale,
                   "newest incoming message never (n/a ago); syncer last active never; 0/3"},
        HealthCase{"sync_2h",
                   {{"authenticated", true}, {"store", {{"last_sync_at", ago(hours(2))}}}},
                   json::array(),
                   Health::Ok,
                   "(2h ago)"},
        HealthCase{"sync_30h_idle",
                   {{"authenticated", true}, {"store", {{"last_sync_at", ago(hours(30))}}}},
                   json::array(),
                   Health::Stale,
                   "(30h ago); syncer last active never; 0/0 newest "
                   "messages have no content — nothing is syncing"},
        HealthCase{
            "sync_30h_active_15m",
            {{"authenticated", true},
             {"store", {{"last_sync_at", ago(hours(30))}, {"last_activity_at", ago(minutes(15))}}}},
            json::array(),
            Health::NeedsRepair,
            "a syncer is running but nothing new"},
        HealthCase{"sync_30h_active_15m_1ns",
                   {{"authenticated", true},
                    {"store",
                     {{"last_sync_at", ago(hours(30))},
                      {"last_activity_at", ago(minutes(15) + nanoseconds(1))}}}},
                   json::array(),
                   Health::Stale,
                   "nothing is syncing"},
        HealthCase{
            "zero_sync_time",
            {{"authenticated", true},
             {"store", {{"last_sync_at", "0001-01-01T00:00:00Z"}, {"last_activity_at", nullptr}}}},
            json::array(),
            Health::Stale,
            "never (n/a ago)"}),
    [](const auto& info) { return info.param.name; });

// Output that cannot be read gives Unknown and not NeedsRepair, so nobody is told to re-pair a
// session because of a parsing problem. Without a runner the report says that nothing was probed.
TEST(WhatsAppHealthTest, UnreadableDoctorAndNoRunner) {
  WhatsAppFixture f;
  f.runner->answer("--json --read-only --account biz doctor", "garbage");
  auto report = f.adapter.health(ctx(), "biz", kNow);
  EXPECT_EQ(report.health, Health::Unknown);
  EXPECT_EQ(report.evidence, "`wacli doctor` for account \"biz\" could not be read");
  WhatsApp idle(Bindings{{"biz", {.account = "biz"}}}, nullptr, nullptr);
  EXPECT_EQ(idle.health(ctx(), "biz", kNow).evidence, "no runner; not probed");
}

// One fixture walks the probe from its first failure to its last step, each new answer letting it
// get further. The steps depend on this order, as the earlier answers stay in force.
TEST(WhatsAppProbeTest, States) {
  WhatsAppFixture f;
  EXPECT_THAT(f.adapter.probe(ctx(), "biz").status.detail,
              HasSubstr("`wacli accounts list` failed"));
  f.runner->answer("--json accounts list", "{not json");
  EXPECT_THAT(f.adapter.probe(ctx(), "biz").status.detail, HasSubstr("could not parse"));
  f.runner->answer("--json accounts list", R"({"data":{"accounts":[{"name":"other"}]}})");
  // The list was read and lacks the bound account, so this is Dangling. A failed or unreadable
  // list does not allow that conclusion.
  EXPECT_EQ(f.adapter.probe(ctx(), "biz").status.state, State::Dangling);
  f.runner->answer("--json accounts list", R"({"data":{"accounts":[{"name":"biz"}]}})");
  // Once the account is listed, a second command asks whether a device is linked to it.
  f.runner->answer("--json --account biz auth status", R"({"data":{"authenticated":false}})");
  EXPECT_EQ(f.adapter.probe(ctx(), "biz").status.state, State::Unpaired);
  f.runner->answer("--json --account biz auth status",
                   R"({"data":{"authenticated":true,"phone":"155"}})");
  auto probe = f.adapter.probe(ctx(), "biz");
  // Even a linked account stays Unknown here. Whether messages still arrive is judged by health,
  // not by the probe.
  EXPECT_EQ(probe.status.state, State::Unknown);
  EXPECT_THAT(probe.status.detail, HasSubstr("is linked to 155"));
}

}  // namespace
}  // namespace eqo::identity
