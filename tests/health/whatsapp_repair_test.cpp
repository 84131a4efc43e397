// The WhatsApp re-pair's course against a strict runner: what it reports
// while it pairs, and how the pairing child's failures come back.
#include "health/whatsapp_repair.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/strict_runner.hpp"

namespace eqo::health {
namespace {

using eqo::testing::StrictRunner;

// Every report as one line, in order.
class RecordingObserver final : public RepairObserver {
 public:
  void logoutFailed(const std::string& output) override { seen.push_back("logout: " + output); }
  void pairingOutput(std::string_view chunk) override {
    seen.push_back("out: " + std::string(chunk));
  }
  void pairingMessage(const std::string& line) override { seen.push_back("message: " + line); }
  void pairingCode(const std::string& code) override { seen.push_back("code: " + code); }
  void codeDelivered() override { seen.push_back("delivered"); }
  void deliveryFailed(const std::string& problem) override {
    seen.push_back("not delivered: " + problem);
  }

  // The list runs on for the whole test. Nothing clears it, so a test that calls perform() more
  // than once would find the reports of every call here.
  std::vector<std::string> seen;
};

// Builds the result the runner hands back for a child that ended. A code other than zero also gets
// an error, so exited(1) carries "exit status 1", the text the logout report and the pairing
// failure show.
proc::Completed exited(int code, std::string out = "", std::string err = "") {
  proc::Completed done;
  done.out = std::move(out);
  done.err = std::move(err);
  done.exitCode = code;
  if (code != 0) done.error = errorf("exit status {}", code);
  return done;
}

const std::vector<std::string> kLogout = {"--account", "ops", "auth", "logout"};
// The account and the phone number are the ones plan() carries. Changing either there without
// changing it here makes the expected command differ from the one that is run.
const std::vector<std::string> kPairing = {"--events", "--account", "ops",         "auth",
                                           "--phone",  "15550123",  "--idle-exit", "30s"};
// The line break is a separate ordinary literal because inside the raw string \n would be a
// backslash and an n, not the end of the event's line.
const std::string kPairCode = R"({"event":"pair_code","data":{"code":"ABCD-EFGH"}})"
                              "\n";

// The words of the delivery: account biz sends the code to 15550123, the same number that is being
// paired. The escaped bytes are an em dash in UTF-8, and the space after them ends the last hex
// escape.
std::vector<std::string> sendWords(const std::string& code) {
  return {"--account",
          "biz",
          "send",
          "text",
          "--to",
          "15550123",
          "--message",
          "eqo repair whatsapp:ops \xE2\x80\x94 pairing code " + code +
              ". On this phone: WhatsApp > Linked Devices > Link a Device > Link "
              "with phone number, then type the code."};
}

// The adapter and the repair share one runner, so logout, pairing and delivery are held against a
// single list of expected commands. The runner has to be declared first, since the members below
// it are initialized from it.
class WhatsAppRepairTest : public ::testing::Test {
 protected:
  std::shared_ptr<StrictRunner> runner = std::make_shared<StrictRunner>();
  // No resolver: plans name the bare tool, and nothing is looked up.
  identity::WhatsApp adapter{
      identity::Bindings{{"biz", {.account = "biz"}}, {"ops", {.account = "ops"}}}, runner,
      nullptr};
  WhatsAppRepair repair{adapter, *runner};
  RecordingObserver observer;

  // The repaired account is ops and its tool is given by full path, so logout and pairing run
  // /fake/bin/wacli. The delivery goes through the adapter's own plan and runs the bare wacli.
  WhatsAppRepairPlan plan(std::string deliveryLabel = "biz") {
    return {"ops",
            {{"wacli", "/fake/bin/wacli", identity::Source::Path}, "ops", "15550123"},
            std::move(deliveryLabel),
            {}};
  }
};

// Logout and delivery both fail here and perform() still succeeds: the two are reported to the
// observer, and the pairing child alone decides the result.
TEST_F(WhatsAppRepairTest, ReportsTheCourseAndAFailedDeliveryIsNoFailure) {
  runner->expect("/fake/bin/wacli", kLogout, exited(1));
  // Standard output is passed on as it comes, line break included. Standard error is taken line by
  // line: plain text becomes a message without its line break, a pair_code event becomes a code,
  // and the connected event is not reported.
  runner->expect(
      "/fake/bin/wacli", kPairing,
      exited(0, "paired\n", "requesting a code\n" + kPairCode + R"({"event":"connected"})" + "\n"));
  runner->expect("wacli", sendWords("ABCD-EFGH"), exited(1, "", "wacli: not connected\n"));

  ASSERT_TRUE(repair.perform(Context::background(), plan(), observer));
  EXPECT_EQ(observer.seen, (std::vector<std::string>{
                               "logout: exit status 1",
                               "out: paired\n",
                               "message: requesting a code",
                               "code: ABCD-EFGH",
                               "not delivered: wacli: not connected",
                           }));
}

TEST_F(WhatsAppRepairTest, EveryCodeIsDeliveredThroughTheOtherHandle) {
  runner->expect("/fake/bin/wacli", kLogout, exited(0));
  // The second event has no line break after it, so the last line must be handled even when the
  // stream ends without one. Otherwise WXYZ-1234 would be neither reported nor sent.
  runner->expect("/fake/bin/wacli", kPairing,
                 exited(0, "", kPairCode + R"({"event":"pair_code","data":{"code":"WXYZ-1234"}})"));
  runner->expect("wacli", sendWords("ABCD-EFGH"), exited(0));
  runner->expect("wacli", sendWords("WXYZ-1234"), exited(0));

  ASSERT_TRUE(repair.perform(Context::background(), plan(), observer));
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"code: ABCD-EFGH", "delivered",
                                                     "code: WXYZ-1234", "delivered"}));
}

// The label gone is not among the adapter's bindings, so the delivery fails while it is being
// planned. No send command is expected, and the report carries the planning error with the
// configured labels.
TEST_F(WhatsAppRepairTest, ADeliveryHandleThatCannotSendIsReportedWithoutARun) {
  runner->expect("/fake/bin/wacli", kLogout, exited(0));
  runner->expect("/fake/bin/wacli", kPairing, exited(0, "", kPairCode));

  ASSERT_TRUE(repair.perform(Context::background(), plan("gone"), observer));
  EXPECT_EQ(
      observer.seen,
      (std::vector<std::string>{
          "code: ABCD-EFGH", "not delivered: unknown label whatsapp:gone. Configured: biz, ops"}));
}

TEST_F(WhatsAppRepairTest, APairingThatFailsIsTheResult) {
  proc::Completed missing;
  // This stands for a child that could not be started. The wrapped sentinel tells it from a child
  // that ran and exited with 1.
  missing.error = Error::wrap("spawn /fake/bin/wacli", proc::kErrNotFound);
  struct Case {
    proc::Completed pairing;
    std::string message;
    bool started;
  } cases[] = {
      {exited(1, "", "pairing timed out\n"), "pairing did not complete: exit status 1", true},
      {missing, "start pairing: " + missing.error->message(), false},
  };
  for (const auto& c : cases) {
    runner->expect("/fake/bin/wacli", kLogout, exited(0));
    runner->expect("/fake/bin/wacli", kPairing, c.pairing);
    auto done = repair.perform(Context::background(), plan(), observer);
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().message(), c.message);
    // Only the start failure may carry kErrPairingNotStarted, hence the negation: the case with
    // started set to true must not match it.
    EXPECT_EQ(done.error().is(kErrPairingNotStarted), !c.started) << c.message;
  }
}

}  // namespace
}  // namespace eqo::health
