// A gh older than 2.40 cannot hand out per-account tokens: every command
// that meets it names its version as the cause, on the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "health/health_home.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kTooOld =
    "gh 2.23.0 is too old for per-account tokens (needs 2.40 or newer): install a newer gh or "
    "point EQO_TOOL_GH at one";

class OldGhTest : public ::testing::Test {
 protected:
  OldGhTest() {
    // Logged in as octocat, the way gh 2.23 keeps one account per host.
    h.tools.ghFixture(
        {{"version", "2.23.0"}, {"tokens", {{"octocat", "gho_x"}}}, {"hosts", {"octocat"}}});
  }
  HealthHome h;
};

TEST_F(OldGhTest, EveryCommandNamesTheVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the failure's message; empty when the report says it
  } cases[] = {
      {{"with", "github:me", "--", "gh", "api", "user"},
       std::string("eqo with github:me: github:me: ") + kTooOld + "\n"},
      {{"login", "github:me"}, std::string("eqo login github:me: ") + kTooOld + "\n"},
      {{"repair", "github:me"},
       std::string("eqo repair: github:me cannot be repaired by eqo; its credential is owned by "
                   "another tool; ") +
           kTooOld + " (user error)\n"},
  };
  for (const auto& c : cases) {
    RunResult run = h.eqo(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }

  RunResult accounts = h.eqo({"accounts", "--check", "--json"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  json github = json::parse(accounts.out)["identities"][0];
  EXPECT_EQ(github["handle"], "github:me");
  EXPECT_EQ(github["state"], "tool_missing");
  EXPECT_EQ(github["detail"], kTooOld);

  RunResult doctor = h.eqo({"doctor"});
  EXPECT_EQ(doctor.status, 1);
  EXPECT_THAT(doctor.out, HasSubstr(std::string("identity  github:me     fail    ") + kTooOld));
}

TEST_F(OldGhTest, CurrentGhIsNotBlamed) {
  h.tools.ghFixture({{"version", "2.40.0"}, {"tokens", json::object()}, {"hosts", {"octocat"}}});
  RunResult run = h.eqo({"with", "github:me", "--", "gh", "api", "user"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("gh has no usable credential for login \"octocat\""));
  RunResult repair = h.eqo({"repair", "github:me"});
  EXPECT_THAT(repair.err, ::testing::Not(HasSubstr("too old")));
}

}  // namespace
}  // namespace eqo::testing
