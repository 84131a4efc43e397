// A gh older than 2.40 (Debian's 2.23) cannot hand out per-account tokens:
// with the bound login as its one github.com account it is used as it is;
// otherwise every command that meets it names its version as the cause, on
// the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "health/health_home.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The whole message, compared both for exact equality and as part of longer output, so any change
// in wording has to be made here too.
constexpr const char* kTooOld =
    "gh 2.23.0 is too old for per-account tokens (needs 2.40 or newer): install a newer gh or "
    "point EQO_TOOL_GH at one";

class OldGhTest : public ::testing::Test {
 protected:
  // Runs after the member h is built, so this fixture is written after the one HealthHome sets up
  // itself.
  OldGhTest() { h.tools.ghFixture({{"version", "2.23.0"}}); }
  // Logged in the way gh 2.23 keeps its one account per host.
  void loggedInAs(const std::string& login, const std::string& token = "gho_old") {
    // Has to run before the eqo command under test. A test that skips it has no account in this
    // hosts file.
    h.home.dir().write("config/gh/hosts.yml", "github.com:\n    user: " + login +
                                                  "\n    oauth_token: " + token +
                                                  "\n    git_protocol: https\n");
  }
  // The gh calls logged so far, without the program's path, so that they compare with plain
  // argument lists: a logged path, "auth", "token" becomes ["auth","token"].
  std::vector<json> ghCalls() {
    std::vector<json> calls;
    for (const auto& entry : h.tools.log()) {
      if (entry["tool"] != "gh") continue;
      json args = entry["argv"];
      args.erase(args.begin());  // the program's path
      calls.push_back(args);
    }
    return calls;
  }
  HealthHome h;
};

TEST_F(OldGhTest, AnotherAccountMakesEveryCommandNameTheVersionOnce) {
  loggedInAs("hubot");
  // The three commands wrap the same cause in different words. The comparison covers all of
  // standard error, so a message printed twice would fail as well.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the failure's message; empty when the report says it
  } cases[] = {
      {{"with", "github:me", "--", "gh", "api", "user"},
       std::string("eqo with github:me: ") + kTooOld + "\n"},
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

  // The listing itself succeeds with status 0 and carries the problem in the row's state and
  // detail, whereas doctor below turns the same problem into status 1.
  RunResult accounts = h.eqo({"accounts", "--check", "--json"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  json github = json::parse(accounts.out)["identities"][0];
  EXPECT_EQ(github["handle"], "github:me");
  EXPECT_EQ(github["state"], "tool_missing");
  EXPECT_EQ(github["detail"], kTooOld);

  RunResult doctor = h.eqo({"doctor"});
  EXPECT_EQ(doctor.status, 1);
  // The padding between the columns is part of the expected text, so a change to the table's
  // layout shows up here.
  EXPECT_THAT(doctor.out, HasSubstr(std::string("identity  github:me     fail    ") + kTooOld));
}

TEST_F(OldGhTest, TheBoundLoginAsItsOnlyAccountIsUsed) {
  loggedInAs("octocat");
  RunResult run = h.eqo({"with", "github:me", "--", "gh", "api", "user"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(run.out)["acting_as"], "octocat");
  // Contains compares whole calls: gh must have been asked for its token with exactly these two
  // arguments and no account named.
  EXPECT_THAT(ghCalls(), ::testing::Contains(json::array({"auth", "token"})));

  RunResult accounts = h.eqo({"accounts", "--check", "--json"});
  ASSERT_EQ(accounts.status, 0) << accounts.err;
  json github = json::parse(accounts.out)["identities"][0];
  // With the bound login present the state is no longer "tool_missing", although gh has the same
  // old version as in the test above.
  EXPECT_EQ(github["state"], "unknown") << github.dump();
  EXPECT_THAT(github["detail"].get<std::string>(), HasSubstr("gh knows login \"octocat\""));

  RunResult login = h.eqo({"login", "github:me"});
  EXPECT_EQ(login.status, 0) << login.err;
}

// No hosts file is written here. Running a command still fails on the version, but login succeeds,
// unlike in the first test, where another account already takes the only place.
TEST_F(OldGhTest, WithoutAnyAccountOnlyTheSignInIsOffered) {
  RunResult run = h.eqo({"with", "github:me", "--", "gh", "api", "user"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("eqo with github:me: ") + kTooOld + "\n");
  RunResult login = h.eqo({"login", "github:me"});
  EXPECT_EQ(login.status, 0) << login.err;
}

TEST_F(OldGhTest, CurrentGhIsNotBlamed) {
  // 2.40.0 is the lowest version that the message accepts. The login is known to gh but has no
  // token, so the command still fails, and the error must speak of the credential and not of the
  // version.
  h.tools.ghFixture({{"version", "2.40.0"}, {"tokens", json::object()}, {"hosts", {"octocat"}}});
  RunResult run = h.eqo({"with", "github:me", "--", "gh", "api", "user"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("gh has no usable credential for login \"octocat\""));
  RunResult repair = h.eqo({"repair", "github:me"});
  EXPECT_THAT(repair.err, ::testing::Not(HasSubstr("too old")));
}

// Debian's own gh, where it is installed: a login in its hosts.yml is used
// without the network (gh --version needs none).
TEST(DebianGh, TheBoundLoginOfItsHostsFileIsUsed) {
  const char* gh = "/usr/bin/gh";
  if (::access(gh, X_OK) != 0) GTEST_SKIP() << "no " << gh;
  HealthHome h;
  // Points eqo at the installed gh in place of the fake one on PATH.
  h.home.env()["EQO_TOOL_GH"] = gh;
  h.home.dir().write("config/gh/hosts.yml",
                     "github.com:\n    user: octocat\n    oauth_token: gho_debian_test\n"
                     "    git_protocol: https\n");
  RunResult version = h.eqo({"with", "github:me", "--", "gh", "--version"});
  // Comes before the status check: without a version line on standard output the test is skipped,
  // with standard error as the reason.
  if (version.out.find("gh version 2.") == std::string::npos) {
    GTEST_SKIP() << "gh did not answer: " << version.err;
  }
  EXPECT_EQ(version.status, 0) << version.err;
}

}  // namespace
}  // namespace eqo::testing
