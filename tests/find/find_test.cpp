// The search across accounts in-process: splitting from:, shortening
// cells, and the concurrent run over accounts that answer, fail or hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "find/one_line.hpp"
#include "find/query.hpp"
#include "find/run_find.hpp"

namespace eqo::find {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The key matches in upper case too, a quoted value keeps its two inner spaces, a second from:
// stays in the query, and from: inside a longer word is plain text. Taking a part out also closes
// up the spaces around it, so "from:anna   q3" after "budget" leaves "budget q3", while text
// without the part is only trimmed at its ends.
TEST(SplitFromTest, TakesOutTheFirstFromPart) {
  struct Case {
    const char* text;
    const char* query;
    const char* person;
  };
  for (const Case& c : std::vector<Case>{
           {R"(FROM:"Anna  Smith" report)", "report", "Anna  Smith"},
           {"budget from:anna   q3 from:bob", "budget q3 from:bob", "anna"},
           {"  from:anna  ", "", "anna"},
           {"  plain   words ", "plain   words", ""},
           {"xfrom:anna", "xfrom:anna", ""},
       }) {
    SplitQuery split = splitFrom(c.text);
    EXPECT_EQ(split.query, c.query) << c.text;
    EXPECT_EQ(split.person, c.person) << c.text;
  }
}

// The limit counts characters, not bytes, and the ellipsis takes one of the places. Seventy-one
// letters become 69 and the ellipsis; three two-byte letters fit a limit of 3 although they fill
// six bytes, and four become two and the ellipsis.
TEST(OneLineTest, CollapsesAndShortensByCharacters) {
  EXPECT_EQ(oneLine("a\n b\t\tc", 70), "a b c");
  const std::string seventy(70, 'x');
  EXPECT_EQ(oneLine(seventy, 70), seventy);
  EXPECT_EQ(oneLine(seventy + "y", 70), std::string(69, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(oneLine("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(oneLine("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

// Accounts whose tools answer from a table; a handle listed in `hang`
// blocks until its time limit.
class ScriptedAccounts final : public contacts::Accounts {
 public:
  // Keyed by kind, as logins is by provider; a key that is absent means no accounts.
  std::map<std::string, std::vector<std::string>> identities;
  std::map<std::string, std::vector<std::string>> logins;
  std::map<std::string, std::string> toolAnswers;  // handle → stdout
  std::set<std::string> hang;
  // The words of each runAs call in order of arrival, which concurrent accounts can change from
  // run to run.
  std::vector<std::vector<std::string>> runs;

  std::vector<std::string> identityHandles(std::string_view kind) const override {
    auto it = identities.find(std::string(kind));
    return it == identities.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> oauthHandles(const ContextPtr&, std::string_view provider) override {
    auto it = logins.find(std::string(provider));
    return it == logins.end() ? std::vector<std::string>{} : it->second;
  }
  proc::Completed runAs(const ContextPtr& context, const std::string& handle,
                        const std::vector<std::string>& words) override {
    {
      // The lock covers only the recording and is released before the wait below; held longer, one
      // hanging account would stop the others from running.
      std::lock_guard guard(mutex_);
      runs.push_back(words);
    }
    if (hang.contains(handle)) {
      // Returns only once the context ends, so a test that lists a handle in hang must also set a
      // limit.
      context->wait();
      return {.error = Error("wacli: signal: killed")};
    }
    auto it = toolAnswers.find(handle);
    // A handle without a scripted answer succeeds with empty output.
    return {.out = it == toolAnswers.end() ? "" : it->second, .exitCode = 0};
  }
  Result<> call(const ContextPtr&, const std::string& handle, const contacts::ApiRequest&,
                std::string& body) override {
    // Fills the body and fails as well, so a test can see that the server's answer reaches the
    // reported status next to the error.
    body = R"({"error": "down"})";
    return failf("eqo call: server error 503 (server error) for {}", handle);
  }
  Result<std::string> githubLogin(const std::string& label) const override {
    // Built from the label, so the login found in a command line shows which account it was made
    // for.
    return "login-of-" + label;
  }

 private:
  std::mutex mutex_;
};

// One element of a JSON array. The arguments go in unescaped, so they must not contain quotes or
// backslashes.
std::string ghIssue(const std::string& url, const std::string& when) {
  return R"({"title": "Fix it", "url": ")" + url + R"(", "updatedAt": ")" + when +
         R"(", "author": {"login": "ada"}, "repository": {"nameWithOwner": "o/r"}})";
}

// Six accounts run together: three answer, one hangs and two fail on their API call. The hits of
// those that answer must arrive merged, and each account must have its own status.
TEST(RunFindTest, MergesNewestFirstWhileAccountsFailOrHang) {
  ScriptedAccounts accounts;
  accounts.identities = {{"whatsapp", {"whatsapp:biz", "whatsapp:slow"}},
                         {"github", {"github:me", "github:work"}}};
  accounts.logins = {{"google", {"google:work"}}, {"ms", {"ms:corp"}}};
  accounts.hang = {"whatsapp:slow"};
  // The second message repeats the chat and message ids of the first and must vanish. The third
  // has no Text, so its DisplayText is shown, and FromMe makes its sender "me".
  accounts.toolAnswers["whatsapp:biz"] =
      R"({"success": true, "error": "", "data": {"messages": [
          {"ChatJID": "1@g.us", "MsgID": "a", "ChatName": "Team", "SenderName": "Bo",
           "Timestamp": "2026-03-02T10:00:00+01:00", "Text": "newest"},
          {"ChatJID": "1@g.us", "MsgID": "a", "Text": "repeated"},
          {"ChatJID": "2@s.whatsapp.net", "MsgID": "b", "FromMe": true,
           "Timestamp": "2026-01-01T00:00:00Z", "DisplayText": "oldest"}]}})";
  accounts.toolAnswers["github:me"] = "[" + ghIssue("https://gh/1", "2026-02-01T00:00:00Z") + "]";
  // Repeats the issue that github:me also returns, to show that duplicates are dropped across
  // accounts too.
  accounts.toolAnswers["github:work"] = "[" + ghIssue("https://gh/1", "2026-02-01T00:00:00Z") +
                                        ", " + ghIssue("https://gh/2", "2026-02-02T00:00:00Z") +
                                        "]";

  FindOptions options;
  options.search.query = "q";
  // Ends the wait of whatsapp:slow, and keeps the test short.
  options.accountLimit = std::chrono::milliseconds(300);
  FindReport report = runFind(Context::background(), accounts, options);

  std::vector<std::string> refs;
  for (const auto& hit : report.hits) refs.push_back(hit.source + " " + hit.ref);
  // Newest first across sources: 2 March, 2 February, 1 February, 1 January. Five hits come from
  // the accounts, and the shared issue appears once.
  EXPECT_THAT(refs, ElementsAre("whatsapp 1@g.us/a", "github https://gh/2", "github https://gh/1",
                                "whatsapp 2@s.whatsapp.net/b"));
  EXPECT_EQ(report.hits[0].who, "Bo");
  // The time keeps the offset it was written with instead of turning into UTC.
  EXPECT_EQ(report.hits[0].when.rfc3339(), "2026-03-02T10:00:00+01:00");
  EXPECT_EQ(report.hits[3].who, "me");
  EXPECT_EQ(report.hits[3].text, "oldest");

  // Counts are taken per account: three messages less the repeat give 2 here, while github:work
  // still counts the issue it shares with github:me.
  EXPECT_EQ(report.sources["whatsapp:biz"], "ok (2)");
  EXPECT_EQ(report.sources["whatsapp:slow"], "error: wacli: signal: killed");
  EXPECT_EQ(report.sources["github:me"], "ok (1)");
  EXPECT_EQ(report.sources["github:work"], "ok (2)");
  EXPECT_EQ(
      report.sources["google:work"],
      R"(error: eqo call: server error 503 (server error) for google:work: {"error": "down"})");
  EXPECT_THAT(report.sources["ms:corp"], StartsWith("error: eqo call: server error 503"));

  // --involves names the GitHub login bound to the label.
  bool involvesLogin = false;
  for (const auto& words : accounts.runs) {
    // The first test guards the others: words[5] and words[6] are read only for gh commands, which
    // must have at least seven words.
    if (words[0] == "gh" && words[5] == "--involves" && words[6] == "login-of-me") {
      involvesLogin = true;
    }
  }
  EXPECT_TRUE(involvesLogin);
}

TEST(RunFindTest, OnlyChosenSourcesAndSkipsWithoutWhatTheyNeed) {
  ScriptedAccounts accounts;
  accounts.identities = {{"whatsapp", {"whatsapp:biz"}}, {"github", {"github:me"}}};
  accounts.logins = {{"google", {"google:work", "google:home"}}, {"ms", {"ms:corp"}}};

  FindOptions onlyGmail;
  onlyGmail.search.query = "q";
  // An unknown source name is ignored, and accounts of sources not chosen get no status at all.
  onlyGmail.sources = {"gmail", "nonsense"};
  FindReport gmail = runFind(Context::background(), accounts, onlyGmail);
  std::vector<std::string> handles;
  for (const auto& [handle, status] : gmail.sources) handles.push_back(handle);
  // Statuses come out sorted by handle, although home was listed after work.
  EXPECT_THAT(handles, ElementsAre("google:home", "google:work"));

  FindOptions person;
  // A contact with a name but no address, number or login, and no query either, so each source
  // must skip for its own reason.
  person.search.person = contacts::Contact{.name = "Ann", .sources = {"seed"}};
  FindReport skipped = runFind(Context::background(), accounts, person);
  EXPECT_EQ(skipped.sources["whatsapp:biz"], "skipped (Ann not known on whatsapp:biz)");
  EXPECT_EQ(skipped.sources["google:work"], "skipped (no email known for Ann)");
  EXPECT_EQ(skipped.sources["ms:corp"], "skipped (Ann not known on Teams)");
  EXPECT_EQ(skipped.sources["github:me"],
            "skipped (needs a query; the contact cache has no GitHub logins)");
  EXPECT_TRUE(skipped.hits.empty());
  // Shows that no command was started for WhatsApp or GitHub. The fake's call does not record
  // itself, so this says nothing about API requests.
  EXPECT_TRUE(accounts.runs.empty());
  // The j delimiter is needed because the statuses contain a parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(toJson(skipped).dump(),
            R"j({"query":"","from":{"name":"Ann","sources":["seed"]},"hits":[],"sources":{)j"
            R"j("github:me":"skipped (needs a query; the contact cache has no GitHub logins)",)j"
            R"j("google:home":"skipped (no email known for Ann)",)j"
            R"j("google:work":"skipped (no email known for Ann)",)j"
            R"j("ms:corp":"skipped (Ann not known on Teams)",)j"
            R"j("whatsapp:biz":"skipped (Ann not known on whatsapp:biz)"}})j");
}

}  // namespace
}  // namespace eqo::find
