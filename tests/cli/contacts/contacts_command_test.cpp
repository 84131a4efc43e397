// `eqo contacts` and `eqo find` on the built binary against the fake
// provider, the fake wacli and gh, and seed exports in a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/contacts/contacts_home.hpp"
#include "support/pty_process.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

class ContactsCommandTest : public ::testing::Test {
 protected:
  ContactsHome h;

  void refresh() {
    RunResult run = h.eqo({"contacts", "refresh"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

TEST_F(ContactsCommandTest, RefreshJoinsEverySource) {
  RunResult run = h.eqo({"contacts", "refresh"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "6 contacts -> " + h.cachePath() + "\n");
  std::vector<std::string> notes = lines(run.err);
  ASSERT_EQ(notes.size(), 8u) << run.err;
  EXPECT_THAT(std::vector(notes.begin(), notes.begin() + 4),
              ElementsAre("seed whatsapp-biz-chats.tsv: 2", "seed whatsapp-ops.tsv: 1",
                          "whatsapp:biz: 2 chats", "whatsapp:ops: store locked"));
  // The Google logins come in store order, which is unordered.
  std::vector<std::string> google(notes.begin() + 4, notes.begin() + 7);
  std::sort(google.begin(), google.end());
  EXPECT_THAT(google, ElementsAre("google:home connections: eqo call: server error 500 (server "
                                  "error): {\"error\":\"backend\"}",
                                  "google:home: 20 emails", "google:work: 3 emails"));
  EXPECT_EQ(notes[7], "ms:corp: 2 people");

  auto cache = nlohmann::ordered_json::parse(TempDir::readFile(h.cachePath()));
  std::vector<std::string> names;
  for (const auto& c : cache["contacts"]) names.push_back(c["name"]);
  EXPECT_THAT(names, ElementsAre("Anna Smith", "Bob Stone", "Carl@Example.org", "Dora", "Erik Lund",
                                 "Family"));
  EXPECT_EQ(cache["contacts"][0].dump(),
            R"({"name":"Anna Smith","whatsapp":[{"handle":"whatsapp:biz","jid":)"
            R"("4915550101@s.whatsapp.net"}],"emails":["anna@example.com",)"
            R"("anna.smith@work.example"],"teams":["ms-anna"],"sources":["seed",)"
            R"("whatsapp:biz","google:work","ms:corp"]})");
  EXPECT_EQ(modeOf(h.cachePath()), 0600);
  // Twenty pages at most of a list that never ends.
  EXPECT_EQ(h.home.fake().requestsTo("/v1/otherContacts").size(), 21u);
}

// Whether the status line was erased before `next` was printed: only blanks
// and carriage returns lie between its last text and `next`.
bool erasedBefore(const std::string& shown, const std::string& next) {
  std::size_t at = shown.find(next);
  std::size_t line = shown.rfind("\xE2\x80\xA6", at);  // the end of the last status text
  if (at == std::string::npos || line == std::string::npos) return false;
  std::string between = shown.substr(line + 3, at - line - 3);
  return between.find(' ') != std::string::npos && between.ends_with('\r') &&
         between.find_first_not_of(" \r") == std::string::npos;
}

// On a terminal one status line counts the accounts done of those started
// and is gone before the results; through a pipe (the other tests) standard
// error holds only what it always held.
TEST_F(ContactsCommandTest, OnATerminalOneStatusLineShowsProgressAndIsErased) {
  PtyProcess refresh({EQO_BINARY, "contacts", "refresh"}, h.home.env());
  EXPECT_EQ(refresh.finish(), 0) << refresh.shown();
  const std::string& shown = refresh.shown();
  EXPECT_NE(shown.find("\rrefreshing 0/1: whatsapp:biz\xE2\x80\xA6"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rrefreshing 4/5: ms:corp\xE2\x80\xA6"), std::string::npos) << shown;
  EXPECT_TRUE(erasedBefore(shown, "seed whatsapp-biz-chats.tsv: 2\r\n")) << shown;

  PtyProcess find({EQO_BINARY, "find", "report"}, h.home.env());
  EXPECT_EQ(find.finish(), 0) << find.shown();
  EXPECT_NE(find.shown().find("\rsearching 0/6: "), std::string::npos) << find.shown();
  EXPECT_NE(find.shown().find("\rsearching 5/6: "), std::string::npos) << find.shown();
  EXPECT_TRUE(erasedBefore(find.shown(), "WHEN ")) << find.shown();
}

TEST_F(ContactsCommandTest, ResolveByNameAddressAndNumber) {
  refresh();
  RunResult byName = h.eqo({"contacts", "resolve", "anna"});
  ASSERT_EQ(byName.status, 0) << byName.err;
  EXPECT_EQ(byName.out,
            "NAME        WHATSAPP                       EMAIL                                     "
            "TEAMS\n"
            "Anna Smith  biz=4915550101@s.whatsapp.net  anna@example.com anna.smith@work.example  "
            "ms-anna\n");

  RunResult byNumber = h.eqo({"contacts", "resolve", "+49", "155", "501", "01", "--json"});
  ASSERT_EQ(byNumber.status, 0) << byNumber.err;
  json matches = json::parse(byNumber.out);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0]["name"], "Anna Smith");
  EXPECT_EQ(matches[0]["score"], 3);

  RunResult byAddress = h.eqo({"contacts", "resolve", "CARL@example.org"});
  ASSERT_EQ(byAddress.status, 0) << byAddress.err;
  EXPECT_THAT(lines(byAddress.out), ElementsAre(StartsWith("NAME "),
                                                "Carl@Example.org  -         "
                                                "carl@example.org  -"));

  RunResult none = h.eqo({"contacts", "resolve", "nobody"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "no contact matches \"nobody\"\n");
  RunResult noneJson = h.eqo({"contacts", "resolve", "nobody", "--json"});
  EXPECT_EQ(noneJson.status, 0);
  EXPECT_EQ(noneJson.out, "null\n");
}

TEST_F(ContactsCommandTest, ResolveRefusesAnEmptyOrDamagedCache) {
  RunResult empty = h.eqo({"contacts", "resolve", "anna"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "contact cache is empty. Run: eqo contacts refresh\n");

  h.home.dir().write("config/eqo/contacts.json", "{\"contacts\": [");
  RunResult damaged = h.eqo({"contacts", "resolve", "anna"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_THAT(damaged.err, StartsWith("eqo contacts: parse " + h.cachePath() + ": "));
}

TEST_F(ContactsCommandTest, FindMergesEverySourceWhileOneFails) {
  // No cache yet: find builds it first.
  RunResult run = h.eqo({"find", "--from", "anna", "report"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_EQ(err[0], "eqo find: contact cache not refreshed today; refreshing first");
  EXPECT_EQ(err[1], "from: Anna Smith (1 WhatsApp, 2 email, 1 Teams ids)");
  EXPECT_EQ(err[2],
            "sources: github:me: ok (1) \xC2\xB7 google:home: error: eqo call: server error 503 "
            "(server error): Service Unavailable \xC2\xB7 google:work: ok (2) \xC2\xB7 ms:corp: "
            "ok (1) \xC2\xB7 whatsapp:biz: ok (2) \xC2\xB7 whatsapp:ops: skipped (Anna Smith not "
            "known on whatsapp:ops)");
  EXPECT_EQ(
      run.out,
      "WHEN              WHERE                      WHO                       TEXT           "
      "        REF\n"
      "2026-03-03 12:00  google:work \xC2\xB7 Q1 report    Anna Smith <anna@exampl\xE2\x80\xA6  "
      "Here is the report     https://mail.google.com/mail/#all/g1\n"
      "2026-03-03 08:00  whatsapp:biz \xC2\xB7 Family      Anna                      "
      "report draft attached  120363@g.us/m2\n"
      "2026-03-02 12:00  ms:corp                    Anna Smith                "
      "report is ready        https://teams.example/1\n"
      "2026-03-01 10:00  whatsapp:biz \xC2\xB7 Anna Smith  Anna                      "
      "quarterly report       4915550101@s.whatsapp.net/m1\n"
      "2026-02-20 09:00  github:me \xC2\xB7 o/r            anna                      "
      "Fix report export      https://github.com/o/r/issues/7\n"
      "0001-01-01 00:00  google:work                                                      "
      "           g2\n");

  // GitHub is searched as the login bound to github:me.
  bool involves = false;
  for (const auto& call : h.tools.log()) {
    if (call["tool"] != "gh" || call["argv"].size() < 3 || call["argv"][1] != "search") continue;
    EXPECT_THAT(call["argv"].dump(), HasSubstr(R"("--involves","octocat")"));
    EXPECT_EQ(call["env"]["GH_TOKEN"], "gho_octo");
    involves = true;
  }
  EXPECT_TRUE(involves);
  auto teams = h.home.fake().requestsTo("/v1.0/search/query");
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(json::parse(teams[0]["body"].get<std::string>())["requests"][0]["query"]["queryString"],
            "report from:\"Anna Smith\"");
}

TEST_F(ContactsCommandTest, FindAsJsonWithFromInTheQuery) {
  refresh();
  RunResult run = h.eqo({"find", "FROM:\"anna smith\"", "--only", " whatsapp , github", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  auto report = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(report["query"], "");
  EXPECT_EQ(report["from"]["name"], "Anna Smith");
  EXPECT_EQ(json(report["sources"]),
            (json{{"github:me", "skipped (needs a query; the contact cache has no GitHub logins)"},
                  {"whatsapp:biz", "ok (1)"},
                  {"whatsapp:ops", "skipped (Anna Smith not known on whatsapp:ops)"}}));
  ASSERT_EQ(report["hits"].size(), 1u);
  EXPECT_EQ(report["hits"][0].dump(),
            R"({"source":"whatsapp","handle":"whatsapp:biz","when":"2026-03-01T10:00:00Z",)"
            R"("who":"Anna","where":"Anna Smith","text":"quarterly report",)"
            R"("ref":"4915550101@s.whatsapp.net/m1"})");
}

TEST_F(ContactsCommandTest, FindRefusesWhatItCannotSearch) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  refresh();
  for (const Case& c : std::vector<Case>{
           {{"find"}, "eqo find: give a query, --from, or both\n"},
           {{"find", "a", "b"}, "accepts at most 1 arg(s), received 2\n"},
           {{"find", "--from", "zz-nobody", "x"},
            "eqo find: no contact matches \"zz-nobody\" (eqo contacts resolve \"zz-nobody\")\n"},
       }) {
    RunResult run = h.eqo(c.args);
    EXPECT_EQ(run.status, 1) << c.args.back();
    EXPECT_EQ(run.err, c.err);
  }
  RunResult nothing = h.eqo({"find", "zzz-unknown", "--only", "gmail"});
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "WHEN  WHERE  WHO  TEXT  REF\n");
}

}  // namespace
}  // namespace eqo::testing
