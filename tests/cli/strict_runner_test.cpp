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

TEST(StrictRunner, FailsOnAScriptedCallNeverMade) {
  EXPECT_NONFATAL_FAILURE(
      {
        StrictRunner runner;
        runner.expect("wacli", {"doctor"}, printed(""));
      },
      "scripted call never made: wacli doctor");
}

}  // namespace
}  // namespace eqo::testing
