// `eqo whatsapp` on this machine's wacli store: the built binary, the fake
// wacli on PATH and its log of exactly what ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "whatsapp_world.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

// Both messages are in chat 1@s and only M1 contains "hello", so a search for that word yields one
// record. M1's angle brackets and half second matter too: the first shows the escaping in printed
// JSON, the second the rounding of the --after bound.
const json kMessages = json::array({{{"MsgID", "M1"},
                                     {"ChatJID", "1@s"},
                                     {"Text", "hello <there>"},
                                     {"Timestamp", "2026-03-01T09:15:30.5Z"}},
                                    {{"MsgID", "M2"},
                                     {"ChatJID", "1@s"},
                                     {"Text", "later"},
                                     {"Timestamp", "2026-03-01T09:20:00Z"}}});

class LocalTest : public ::testing::Test {
 protected:
  // The member world is built before this body runs, so the config binding whatsapp:biz is already
  // in place. The media entry is keyed by MsgID, which ties a.jpg to M1.
  LocalTest() {
    world.wacliFixture(
        {{"accounts",
          {{"biz",
            {{"authenticated", true},
             {"messages", kMessages},
             {"groups", json::array({{{"JID", "1203@g.us"}, {"Name", "Team Chat"}}})},
             {"chats", json::array({{{"jid", "1@s"}, {"kind", "dm"}, {"name", "Ann"}}})},
             {"media",
              {{"M1", {{"name", "a.jpg"}, {"mime_type", "image/jpeg"}, {"content", "JPG"}}}}}}}}}});
  }

  WhatsAppWorld world;
};

// All rows share one world and its growing log, so each row looks only at the last call.
TEST_F(LocalTest, EachSubcommandRunsItsWacliArguments) {
  const std::string outDir = world.makeDir("out");
  struct Case {
    Words args;
    Words wacli;  // after wacli --account biz --json
    // Whether WACLI_READONLY must be present in the environment of the run; its value is not
    // checked. Only the send rows expect it to be absent.
    bool readOnly;
  };
  // Words are compared in exact order, and that order is eqo's rather than the user's: --query An
  // --limit 5 becomes --limit 5 --query An. Without --limit, chats asks for 50 and read for 30.
  // With a file, --text turns into --caption and --voice into --ptt, while the spaces in " hi "
  // must survive.
  const std::vector<Case> cases{
      {{"whatsapp", "chats"}, {"chats", "list", "--limit", "50"}, true},
      {{"wa", "chats", "--query", "An", "--limit", "5"},
       {"chats", "list", "--limit", "5", "--query", "An"},
       true},
      {{"whatsapp", "groups"}, {"groups", "list"}, true},
      {{"whatsapp", "read", "1@s"}, {"messages", "list", "--chat", "1@s", "--limit", "30"}, true},
      {{"whatsapp", "search", "hello", "--chat", "1@s", "--limit", "3"},
       {"messages", "search", "hello", "--limit", "3", "--chat", "1@s"},
       true},
      {{"whatsapp", "send", "1@s", "--text", " hi "},
       {"--timeout", "90s", "send", "text", "--to", "1@s", "--message", " hi "},
       false},
      {{"whatsapp", "send", "+15550100", "--file", "a.ogg", "--filename", "n.ogg", "--text", "cap",
        "--voice"},
       {"--timeout", "90s", "send", "file", "--to", "+15550100", "--file", "a.ogg", "--filename",
        "n.ogg", "--caption", "cap", "--ptt"},
       false},
      {{"whatsapp", "send", "1@s", "--file", "a.pdf"},
       {"--timeout", "90s", "send", "file", "--to", "1@s", "--file", "a.pdf"},
       false},
      {{"wa", "media", "1@s", "M1", "-o", outDir + "//"},
       {"media", "download", "--chat", "1@s", "--id", "M1", "--output", outDir + "/"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto run = world.eqo(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto calls = world.wacliCalls();
    // Guards calls.back(), which is undefined on an empty vector.
    ASSERT_FALSE(calls.empty());
    auto argv = calls.back()["argv"].get<Words>();
    // argv[0] is the program, so words 1 to 3 are the global options; lastWacliWords starts right
    // after them at 4.
    EXPECT_EQ(Words(argv.begin() + 1, argv.begin() + 4), (Words{"--account", "biz", "--json"}));
    EXPECT_EQ(world.lastWacliWords(), c.wacli);
    EXPECT_EQ(calls.back()["env"].contains("WACLI_READONLY"), c.readOnly);
  }
  // The -o value named a directory, so the file name a.jpg comes from the fixture's media entry
  // for M1.
  EXPECT_EQ(TempDir::readFile(outDir + "/a.jpg"), "JPG");
}

TEST_F(LocalTest, PrintsTheDataOfTheAnswerIndented) {
  auto run = world.eqo({"whatsapp", "search", "hello"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, R"({
  "messages": [
    {
      "ChatJID": "1@s",
      "MsgID": "M1",
      "Text": "hello \u003cthere\u003e",
      "Timestamp": "2026-03-01T09:15:30.5Z"
    }
  ]
}
)");
  EXPECT_EQ(run.err, "");
}

// The steps depend on their order: two runs succeed under the constructor's config, then three are
// refused, two of them after the config is rewritten.
TEST_F(LocalTest, ChoosesTheHandle) {
  // A bare label and the full whatsapp: form are both accepted, and -H may stand after or before
  // the subcommand.
  EXPECT_EQ(world.eqo({"whatsapp", "groups", "-H", "biz"}).status, 0);
  EXPECT_EQ(world.eqo({"whatsapp", "-H", "whatsapp:biz", "groups"}).status, 0);
  auto other = world.eqo({"whatsapp", "groups", "--handle", "other"});
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.err, StartsWith("eqo whatsapp: "));
  EXPECT_THAT(other.err, HasSubstr("other"));

  // biz comes before alt here, yet the message lists alt first, so the expected order is not that
  // of the config.
  world.writeConfig("whatsapp:\n    biz:\n        account: biz\n    alt:\n        account: alt\n");
  auto several = world.eqo({"whatsapp", "groups"});
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(several.err,
            "eqo whatsapp: several handles (whatsapp:alt, whatsapp:biz); pick one with -H\n");

  world.writeConfig("");
  auto none = world.eqo({"whatsapp", "chats"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "eqo whatsapp: no whatsapp handle on this machine. Pair one (eqo login "
            "whatsapp:<label>) or use the shared gateway: --gateway http://10.44.0.1:14321\n");
  // One call for each of the two successful runs; the three refusals must stop before wacli
  // starts.
  EXPECT_TRUE(world.wacliCalls().size() == 2u);
}

// wacli lists by time, not by id, so eqo first looks the message up and then lists from its
// timestamp.
TEST_F(LocalTest, ReadAfterAnIdListsFromASecondBeforeIt) {
  auto run = world.eqo({"whatsapp", "read", "1@s", "--after-id", "M1", "--limit", "5"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto calls = world.wacliCalls();
  ASSERT_EQ(calls.size(), 2u);
  // Skips the program and the three global words, as lastWacliWords does, but for the first call
  // instead of the last.
  auto show = calls[0]["argv"].get<Words>();
  EXPECT_EQ(Words(show.begin() + 4, show.end()),
            (Words{"messages", "show", "--chat", "1@s", "--id", "M1"}));
  EXPECT_TRUE(calls[0]["env"].contains("WACLI_READONLY"));
  // M1 is stamped 09:15:30.5; one second less with the fraction dropped gives 09:15:29Z. --asc is
  // added only in the --after-id form, as the plain read in the table above goes without it.
  EXPECT_EQ(world.lastWacliWords(), (Words{"messages", "list", "--chat", "1@s", "--limit", "5",
                                           "--after", "2026-03-01T09:15:29Z", "--asc"}));

  // NOPE is not in the fixture, so the lookup fails and nothing may reach stdout.
  auto missing = world.eqo({"whatsapp", "read", "1@s", "--after-id", "NOPE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "eqo whatsapp read: message NOPE not found in 1@s\n");
  EXPECT_EQ(missing.out, "");
}

// Each combination is refused by eqo itself, which the empty wacli log at the end proves.
TEST_F(LocalTest, RefusesSendsThatCannotWork) {
  // Flags added to a send to 1@s, with the expected message less its newline. Text of spaces alone
  // counts as nothing to send, although spaces around real text are kept.
  const std::vector<std::pair<Words, std::string>> cases{
      {{"--text", "   "}, "eqo whatsapp send: nothing to send: give --text, --file or --url"},
      {{"--file", "a", "--url", "https://x/y"},
       "eqo whatsapp send: give --file or --url, not both"},
      {{"--text", "hi", "--voice"}, "eqo whatsapp send: --voice needs --file (an OGG/Opus clip)"},
      {{"--url", "https://x/y"},
       "eqo whatsapp send: --url needs the gateway; download it and use --file locally"},
  };
  for (const auto& [flags, message] : cases) {
    Words args{"whatsapp", "send", "1@s"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto run = world.eqo(args);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.err, message + "\n");
  }
  EXPECT_TRUE(world.wacliCalls().empty());
}

// Covers three ways to fail: an error reported by wacli, output that is not JSON, and a plain
// non-zero exit.
TEST_F(LocalTest, ReportsWacliFailures) {
  // The chats override spells out --limit 50 because eqo adds that default even when the user
  // gives no limit.
  world.wacliFixture(
      {{"accounts", {{"biz", {{"send_error", "not on WhatsApp: +1555"}}}}},
       {"overrides", json::array({{{"args", Words{"--account", "biz", "--json", "groups", "list"}},
                                   {"stdout", "garbage"}},
                                  {{"args", Words{"--account", "biz", "--json", "chats", "list",
                                                  "--limit", "50"}},
                                   {"stderr", "store locked\n"},
                                   {"exit", 3}}})}});
  // The send_error text is shown alone, without an exit status.
  auto send = world.eqo({"whatsapp", "send", "+1555", "--text", "hi"});
  EXPECT_EQ(send.status, 1);
  EXPECT_EQ(send.err, "eqo whatsapp: not on WhatsApp: +1555\n");

  auto unreadable = world.eqo({"whatsapp", "groups"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "eqo whatsapp: unreadable output\n");

  // With no JSON to read, the message joins the exit status and stderr, whose trailing newline is
  // trimmed so that only one ends the line.
  auto failed = world.eqo({"whatsapp", "chats"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "eqo whatsapp: wacli: exit status 3 store locked\n");
}

TEST_F(LocalTest, GatewayOnlySubcommandsNeedAGateway) {
  auto status = world.eqo({"whatsapp", "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err,
            "eqo whatsapp status: no gateway set; for this machine use `eqo serve status` or `eqo "
            "doctor`\n");
  auto job = world.eqo({"whatsapp", "job", "abc"});
  EXPECT_EQ(job.status, 1);
  EXPECT_EQ(job.err, "eqo whatsapp job: jobs exist only on the gateway (--gateway)\n");
  // The missing chat is caught by the argument count check, whose message carries no eqo prefix.
  auto count = world.eqo({"whatsapp", "read"});
  EXPECT_EQ(count.status, 1);
  EXPECT_EQ(count.err, "accepts 1 arg(s), received 0\n");
  EXPECT_TRUE(world.wacliCalls().empty());
}

TEST_F(LocalTest, CatchesUpOnceBeforeReadsAndNeverBeforeSends) {
  // The WhatsAppWorld constructor sets this variable to keep catch-up off; it has to go before the
  // first run.
  world.env().erase("EQO_NO_CATCHUP");
  // wacliCalls drops the entries containing the word sync, so the difference from the whole log is
  // the number of syncs.
  auto syncs = [this] { return world.log().size() - world.wacliCalls().size(); };

  // The send goes first, while the count is still zero, so a sync it caused could not be mistaken
  // for the read's.
  auto send = world.eqo({"whatsapp", "send", "1@s", "--text", "hi"});
  ASSERT_EQ(send.status, 0) << send.err;
  EXPECT_EQ(syncs(), 0u);

  auto read = world.eqo({"whatsapp", "read", "1@s", "--after-id", "M1"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "");  // the catch-up's notices are not shown
  // The read starts wacli twice, for show and list, yet may sync only once.
  EXPECT_EQ(syncs(), 1u);
  // Word 0 is the program, 1 to 3 the global options, 4 is messages and 5 list; finding it in the
  // last entry shows that the sync did not come after the listing.
  EXPECT_EQ(world.log().back()["argv"][5], "list");
}

}  // namespace
}  // namespace eqo::testing
