#include "support/strict_runner.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace eqo::testing {
namespace {

proc::Completed printed(std::string out) {
  proc::Completed done;
  done.out = std::move(out);
  done.exitCode = 0;
  return done;
}

TEST(StrictRunner, AnswersScriptedCallsInOrder) {
  StrictRunner runner;
  runner.expect("gh", {"auth", "status"}, printed("logged in\n"));
  runner.expect("gh", {"api", "user"}, printed("{}\n"));
  EXPECT_EQ(runner.run(Context::background(), "gh", {"auth", "status"}).out, "logged in\n");
  EXPECT_EQ(runner.run(Context::background(), "gh", {"api", "user"}).out, "{}\n");
}

TEST(StrictRunner, FailsOnAnUnscriptedCall) {
  // The macro wants exactly one failure. The scripted call is therefore still made at the end, or
  // the runner would add a second one for a call never made.
  EXPECT_NONFATAL_FAILURE(
      {
        StrictRunner runner;
        runner.expect("gh", {"auth", "status"}, printed(""));
        auto done = runner.run(Context::background(), "gh", {"auth", "logout"});
        EXPECT_FALSE(done.ok());
        runner.run(Context::background(), "gh", {"auth", "status"});
      },
      "unscripted call: gh auth logout");
}

TEST(StrictRunner, FindsOnlyTheProgramsPutOnItsPath) {
  StrictRunner runner;
  runner.onPath("gh");
  EXPECT_EQ(runner.lookPath("gh").value(), "/fake/bin/gh");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(runner.lookPath("wacli")), "unscripted lookPath: wacli");
}

TEST(StrictRunner, StartsTheChildAndFeedsTheSinksItWasGiven) {
  StrictRunner runner;
  runner.expect("wacli", {"auth"}, printed("paired\n"));
  proc::Completed missing;
  missing.error = Error(proc::kErrNotFound);
  runner.expect("wacli", {"auth"}, missing);

  std::vector<pid_t> started;
  std::string out;
  proc::Command command{.program = "wacli", .args = {"auth"}};
  command.onStart = [&started](pid_t pid) { started.push_back(pid); };
  command.outSink = [&out](std::string_view chunk) { out += chunk; };
  auto done = runner.run(Context::background(), command);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(out, "paired\n");
  // With a sink set, the output goes there and is not kept in the result as well.
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(started.size(), 1u);

  EXPECT_TRUE(runner.run(Context::background(), command).error->is(proc::kErrNotFound));
  // A program that was not found never became a process, so the start callback must not run again.
  EXPECT_EQ(started.size(), 1u);
}

TEST(StrictRunner, FailsOnAScriptedCallNeverMade) {
  // The runner lives inside the statement, so its closing check runs while the macro is still
  // watching.
  EXPECT_NONFATAL_FAILURE(
      {
        StrictRunner runner;
        runner.expect("wacli", {"doctor"}, printed(""));
      },
      "scripted call never made: wacli doctor");
}

}  // namespace
}  // namespace eqo::testing
