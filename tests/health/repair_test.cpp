// `eqo repair` on the built binary: dispatch and its messages, the OAuth
// re-consent, and the WhatsApp re-pair against the fake wacli.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "health/health_home.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh home in which both WhatsApp accounts are linked, biz with 15550100 and
// ops with 15550199, and an empty log of tool runs.
class RepairTest : public ::testing::Test {
 protected:
  HealthHome h;

  // The wacli invocations after word 0 whose words contain `word`.
  std::vector<std::vector<std::string>> wacliRuns(const std::string& word) {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : h.tools.log()) {
      if (line["tool"] != "wacli") continue;
      auto argv = line["argv"].get<std::vector<std::string>>();
      // Word 0 is the program as it was called. Dropping it keeps the expected argument lists free
      // of the path to the fake tool.
      argv.erase(argv.begin());
      // The match is on a whole argument, so "send" finds the send command but not a message that
      // merely contains the word. Runs are returned in log order.
      if (std::find(argv.begin(), argv.end(), word) != argv.end()) out.push_back(argv);
    }
    return out;
  }
};

// Both a handle without a colon and one with an empty label are malformed. Repairing biz without
// --via is refused because biz would be its own delivery handle, and a code cannot be sent from
// the account being re-paired. Unknown labels are reported for the repaired handle and for the
// delivery handle alike, the latter with a prefix that tells them apart.
TEST_F(RepairTest, RefusesWhatItCannotRepair) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"repair", "google"},
       "eqo repair: handle must be <provider>:<label>, got \"google\" (user error)\n"},
      {{"repair", "google:"},
       "eqo repair: handle must be <provider>:<label>, got \"google:\" (user error)\n"},
      {{"repair", "github:me"},
       "eqo repair: github:me cannot be repaired by eqo; its credential is owned by another tool "
       "(user error)\n"},
      {{"repair", "whatsapp:biz"},
       "eqo repair: --via must be a different, working handle than the one being repaired (user "
       "error)\n"},
      {{"repair", "whatsapp:nope", "--via", "whatsapp:ops"},
       "eqo repair: unknown label whatsapp:nope. Configured: biz, ops (user error)\n"},
      {{"repair", "whatsapp:ops", "--via", "whatsapp:gone"},
       "eqo repair: delivery handle whatsapp:gone: unknown label whatsapp:gone. Configured: biz, "
       "ops (user error)\n"},
  };
  for (const auto& c : cases) {
    RunResult run = h.eqo(c.args);
    EXPECT_EQ(run.status, 1) << c.args[1];
    EXPECT_EQ(run.err, c.err);
    // Refusals come before any plan is printed, so stdout stays empty.
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(RepairTest, OAuthHandleIsReconsentedOnlyWithYes) {
  h.home.login("google:work");
  RunResult dry = h.eqo({"repair", "google:work"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "would run: eqo login google:work --force (re-consent in the browser). Re-run with "
            "--yes\n");
  // The one browser start belongs to the login above. The dry run adds none.
  EXPECT_EQ(h.home.browserOpens(), 1);

  RunResult done = h.eqo({"repair", "google:work", "--yes"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_THAT(done.err, HasSubstr("Opening browser for google sign-in"));
  EXPECT_FALSE(done.out.empty());
  // With --yes the sign-in really runs, which raises the count from 1 to 2.
  EXPECT_EQ(h.home.browserOpens(), 2);
}

// No --phone is given, so the number in the plan is the one wacli reports for ops, and biz is
// picked to deliver the code.
TEST_F(RepairTest, WhatsAppPlanWithoutYesDoesNothing) {
  RunResult run = h.eqo({"repair", "whatsapp:ops"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first two steps show the resolved path of the tool, while the third is printed with the
  // bare name.
  const std::string wacli = h.tools.binDir() + "/wacli";
  EXPECT_EQ(
      run.out,
      "repair whatsapp:ops (wacli account \"ops\", +15550199):\n"
      "  1. " +
          wacli +
          " --account ops auth logout\n"
          "  2. " +
          wacli +
          " --events --account ops auth --phone 15550199   (prints a pairing "
          "code)\n"
          "  3. wacli --account biz send text --to 15550199 --message <code>   (code delivered "
          "via whatsapp:biz)\n"
          "  then: on the phone, WhatsApp > Linked Devices > Link a Device > Link with phone "
          "number, type the code\n"
          "Nothing done. Re-run with --yes\n");
  // The log as a whole need not be empty, since finding the phone number may itself ask wacli.
  // What must be absent are the three commands that change or send something.
  EXPECT_TRUE(wacliRuns("logout").empty());
  EXPECT_TRUE(wacliRuns("--phone").empty());
  EXPECT_TRUE(wacliRuns("send").empty());
}

TEST_F(RepairTest, YesRepairsAndDeliversTheCode) {
  // The number differs from the linked 15550199, so any step that ignored --phone would show up in
  // the comparisons below.
  RunResult run = h.eqo({"repair", "whatsapp:ops", "--yes", "--phone", "15550123"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("(wacli account \"ops\", +15550123)"));
  EXPECT_THAT(run.out, HasSubstr("pairing code: ABCD-EFGH\n"
                                 "code delivered to +15550123 via whatsapp:biz\n"));
  EXPECT_THAT(run.out, HasSubstr("paired\n"));  // the child's own output
  EXPECT_THAT(run.out,
              ::testing::EndsWith("whatsapp:ops re-paired. Verify: eqo accounts --check\n"));
  // Text that is not an event reaches the user; events do not.
  EXPECT_EQ(run.err, "requesting a pairing code for +15550123\n");

  // Exactly one logout, and it names ops, so the delivering account keeps its session.
  EXPECT_EQ(wacliRuns("logout"),
            (std::vector<std::vector<std::string>>{{"--account", "ops", "auth", "logout"}}));
  // The real run adds --idle-exit 30s to what the printed plan shows. --events makes the child
  // report the pairing code as an event, which eqo takes out of the stream and prints itself.
  EXPECT_EQ(wacliRuns("--phone"),
            (std::vector<std::vector<std::string>>{{"--events", "--account", "ops", "auth",
                                                    "--phone", "15550123", "--idle-exit", "30s"}}));
  auto sends = wacliRuns("send");
  ASSERT_EQ(sends.size(), 1u);
  // The first seven words are compared as a list and the eighth, the message text, on its own
  // below. The sender is biz and the recipient is the number being paired.
  EXPECT_EQ(std::vector<std::string>(sends[0].begin(), sends[0].begin() + 7),
            (std::vector<std::string>{"--account", "biz", "send", "text", "--to", "15550123",
                                      "--message"}));
  EXPECT_EQ(
      sends[0][7],
      "eqo repair whatsapp:ops \xE2\x80\x94 pairing code ABCD-EFGH. On this phone: WhatsApp > "
      "Linked Devices > Link a Device > Link with phone number, then type the code.");
}

// Neither step is needed for the pairing itself. If logout fails the pairing still goes ahead, and
// if the send fails the user can type the code from the terminal.
TEST_F(RepairTest, FailedLogoutAndDeliveryAreWarningsOnly) {
  // A new fixture replaces the old one whole, so the phone of ops has to be given again or the
  // repair would have no number to use.
  h.tools.wacliFixture({{"accounts",
                         {{"biz", {{"authenticated", true}, {"send_error", "not connected"}}},
                          {"ops",
                           {{"authenticated", true},
                            {"phone", "15550199"},
                            {"logout_exit", 1},
                            {"pair_code", "WXYZ-1234"}}}}}});
  RunResult run = h.eqo({"repair", "whatsapp:ops", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("logout: logout failed: no session (continuing)\n"));
  EXPECT_THAT(run.err, HasSubstr("could not deliver the code via whatsapp:biz: wacli: not "
                                 "connected \xE2\x80\x94 type it from this terminal instead\n"));
  // The code is on stdout even though the delivery failed, which is what makes the advice to type
  // it from this terminal workable.
  EXPECT_THAT(run.out, HasSubstr("pairing code: WXYZ-1234\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("code delivered to")));
  EXPECT_THAT(run.out, HasSubstr("whatsapp:ops re-paired."));
}

TEST_F(RepairTest, PairingThatFailsIsAnAuthError) {
  h.tools.wacliFixture(
      {{"accounts",
        {{"biz", {{"authenticated", true}}},
         {"ops", {{"authenticated", true}, {"phone", "15550199"}, {"pair_exit", 1}}}}}});
  RunResult run = h.eqo({"repair", "whatsapp:ops", "--yes"});
  // A failed pairing exits with 2, apart from the 1 used for user errors, so a script can tell the
  // two.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, ::testing::EndsWith(
                           "eqo repair: pairing did not complete: exit status 1 (auth error)\n"));
  // The child's own explanation still reaches stderr, ahead of the final line from eqo.
  EXPECT_THAT(run.err, HasSubstr("pairing timed out\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("re-paired")));
}

}  // namespace
}  // namespace eqo::testing
