// `find` in process: the notices it writes around the search when the
// contact cache is stale or a name is ambiguous, with accounts that answer
// from a script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/find/find_command.hpp"
#include "contacts/cache.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// kAnswer repeats this number inside a raw string, which cannot refer to the constant. The two
// must change together, or the references expected in the tests no longer match.
constexpr const char* kAnnaJid = "4915550101@s.whatsapp.net";
// What wacli says of every search: one message from Anna.
constexpr const char* kAnswer = R"({"success": true, "error": "", "data": {"messages": [
    {"ChatJID": "4915550101@s.whatsapp.net", "MsgID": "m1", "SenderName": "Anna",
     "Timestamp": "2026-03-01T10:00:00Z", "Text": "the report"}]}})";

// Time stands still at 20500 days after the epoch, so a cache saved with clock.now() is still from
// the same day when find runs, on whatever day the test is executed.
class StoppedClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint(std::chrono::hours(24 * 20500)); }
};

// One WhatsApp account whose every search answers kAnswer; the words of
// each run are kept.
class OneChatAccounts final : public contacts::Accounts {
 public:
  // whatsapp:biz is the one handle there is. With no other identities and no OAuth accounts, the
  // sources in each report come down to this one.
  std::vector<std::string> identityHandles(std::string_view kind) const override {
    if (kind == "whatsapp") return {"whatsapp:biz"};
    return {};
  }
  std::vector<std::string> oauthHandles(const ContextPtr&, std::string_view) override { return {}; }
  proc::Completed runAs(const ContextPtr&, const std::string& handle,
                        const std::vector<std::string>& words) override {
    // The lock keeps runs whole if searches call in from several threads. The tests read runs
    // without it, after find has returned.
    std::lock_guard guard(mutex_);
    runs.push_back(handle + ": " + join(words));
    // The answer is the same whatever the words are, so listing a chat and searching for text both
    // find message m1. What was asked has to be checked through runs.
    return {.out = kAnswer, .exitCode = 0};
  }
  Result<> call(const ContextPtr&, const std::string& handle, const contacts::ApiRequest&,
                std::string&) override {
    // There are no OAuth handles, so a search has no account to call an API for. If one did, it
    // would get an error and not an invented answer.
    return failf("no API for {}", handle);
  }
  Result<std::string> githubLogin(const std::string& label) const override { return label; }

  std::vector<std::string> runs;

 private:
  static std::string join(const std::vector<std::string>& words) {
    std::string out;
    // Puts a space before each word except the first, which gives entries such as "whatsapp:biz:
    // wacli --json messages list".
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
  }
  std::mutex mutex_;
};

struct FindRun : ::testing::Test {
  // args are the words to search for and options the parsed flags. The dependencies are put
  // together on each call, so a test can replace env beforehand.
  Result<> find(const std::vector<std::string>& args, FindOptions options) {
    return testing::runCommand(runFind, FindDeps{env, clock, streams.io, accounts}, options, args);
  }
  // Two Annas, saved today: Anna Smith, known on whatsapp:biz, ranks first.
  void saveTwoAnnas() {
    // The first two entries have the same name but different sources, and the report counts them
    // as one person with one WhatsApp id and one email. Anna Stone remains a second match for
    // "anna".
    contacts::Cache cache;
    cache.add({.name = "Anna Smith",
               .wa = contacts::WA{.handle = "whatsapp:biz", .jid = kAnnaJid},
               .source = "whatsapp:biz"});
    cache.add({.name = "Anna Smith", .email = "anna@example.com", .source = "google:work"});
    cache.add({.name = "Anna Stone", .email = "stone@example.com", .source = "google:work"});
    // Saving with the stopped clock makes the cache fresh, so the refresh notice stays out of the
    // expected output.
    ASSERT_TRUE(cache.save(*contacts::cachePath(env), clock.now()));
  }

  // home is declared before env because env takes its paths from it.
  testing::TempDir home;
  Environment env{{{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}}};
  StoppedClock clock;
  std::shared_ptr<OneChatAccounts> accounts = std::make_shared<OneChatAccounts>();
  testing::CommandStreams streams;
};

TEST_F(FindRun, AnAmbiguousNameUsesTheBestMatchAndSaysSo) {
  saveTwoAnnas();
  // No search words, only a person: the chat with her is then listed by its id, with the limit of
  // 10 that applies when none is set.
  ASSERT_TRUE(find({}, {.from = "anna"}));
  EXPECT_EQ(streams.err.str(),
            "eqo find: \"anna\" is ambiguous; using \"Anna Smith\" (also: \"Anna Stone\"). "
            "Narrow with a fuller name.\n"
            "from: Anna Smith (1 WhatsApp, 1 email, 0 Teams ids)\n"
            "sources: whatsapp:biz: ok (1)\n");
  EXPECT_THAT(accounts->runs,
              ElementsAre(std::string("whatsapp:biz: wacli --json messages list --chat ") +
                          kAnnaJid + " --limit 10"));
  EXPECT_THAT(streams.out.str(), HasSubstr(std::string(kAnnaJid) + "/m1"));
}

TEST_F(FindRun, AFailedRefreshOfTheCacheIsANoticeAndTheSearchGoesOn) {
  // Without HOME there is no place to look for the cache, so the refresh fails with a message that
  // is known in advance.
  env = Environment{};
  // The command still succeeds, because a failed refresh costs fresh contacts but not the search.
  ASSERT_TRUE(find({"report"}, {.limit = 3, .json = true}));
  EXPECT_EQ(streams.err.str(),
            "eqo find: contact cache not refreshed today; refreshing first\n"
            "eqo find: contact refresh failed ($HOME is not defined); using the old cache\n");
  EXPECT_THAT(accounts->runs, ElementsAre("whatsapp:biz: wacli --json messages search report "
                                          "--limit 3"));
  // Parsing the whole of standard output also shows that the notices went to standard error and
  // did not mix with the JSON.
  auto report = nlohmann::json::parse(streams.out.str());
  EXPECT_EQ(report["sources"], nlohmann::json({{"whatsapp:biz", "ok (1)"}}));
  ASSERT_EQ(report["hits"].size(), 1u);
  EXPECT_EQ(report["hits"][0]["ref"], std::string(kAnnaJid) + "/m1");
}

}  // namespace
}  // namespace eqo::cli
