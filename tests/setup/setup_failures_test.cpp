// How `eqo setup` fails: tool failures, missing tools, bad files and state,
// bad options; the exit status, the message and the state left behind.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup_world.hpp"

namespace eqo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The label derived from this account is "ad_example", two letters of the local part and the first
// domain label. The state file names below rely on it.
constexpr const char* kAccountFlag = "--account=ada@example.com";

// One row of the table: the scripted answers of both tools, the extra arguments, and what the run
// must leave on standard error and as its last event.
struct ToolFailure {
  const char* name;
  std::string provider;
  std::vector<json> gcloud;
  std::vector<json> az;
  Args extra;
  int status;
  std::string err;  // standard error, whole
  json lastEvent;   // the last event printed
};

class ToolFailureTest : public ::testing::TestWithParam<ToolFailure> {};

TEST_P(ToolFailureTest, ReportsTheStepAndExits) {
  const ToolFailure& c = GetParam();
  // The row's name decides this, so renaming either row changes what it tests. The std::string
  // makes it a comparison of text instead of pointers.
  const bool missing =
      c.name == std::string("gcloud missing") || c.name == std::string("az missing");
  SetupWorld world(!missing);
  if (missing)
    world.env()["PATH"] = world.dir().file("bin");  // whatever this machine has installed
  world.gcloud(c.gcloud);
  world.az(c.az);
  Args args{"setup", c.provider, "--json", kAccountFlag};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  RunResult run = world.eqo(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  // Compared whole, so an extra warning on standard error fails the test as well.
  EXPECT_EQ(run.err, c.err);
  auto events = ndjson(run.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), c.lastEvent);
  // Even a fatal failure saves its state, so the steps already done are not lost.
  EXPECT_TRUE(world.exists(world.statePath(c.provider, "ad_example")));
}

const Args kAuthList{"auth", "list", "--format=json"};
// The status ACTIVE lets the account step pass, so that a row can fail in a later step.
const std::string kActive = R"([{"account":"ada@example.com","status":"ACTIVE"}])";

// When a step itself reports the failure, standard error has the prefix "step account failed:"; an
// error from running a tool or parsing its output appears without it. The event's reason never has
// the prefix. In "project create fails" the list call fails too, but that does not end the step,
// which goes on to create p-1. In "unknown Graph scope" only User.Read is known, so the second
// required name, offline_access, is the first one missing, and that is reported even though the
// role query also exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Setup, ToolFailureTest,
    ::testing::Values(
        ToolFailure{
            "gcloud missing",
            "google",
            {},
            {},
            {},
            1,
            "step account failed: gcloud CLI not found. Install: "
            "https://cloud.google.com/sdk/docs/install\n",
            {{"event", "step_failed"},
             {"step", "account"},
             {"reason", "gcloud CLI not found. Install: https://cloud.google.com/sdk/docs/install"},
             {"recoverable", false}}},
        ToolFailure{"auth list fails",
                    "google",
                    {on(kAuthList, "", 1, "boom")},
                    {},
                    {},
                    1,
                    "gcloud auth list: exit status 1\n",
                    {{"event", "step_failed"},
                     {"step", "account"},
                     {"reason", "gcloud auth list: exit status 1"},
                     {"recoverable", false}}},
        ToolFailure{
            "project create fails",
            "google",
            {on(kAuthList, kActive),
             on({"projects", "list", "--filter=projectId=p-1", "--format=value(projectId)"}, "", 1),
             on({"projects", "create", "p-1", "--name", "Eqovault"}, "", 1, "ERROR: denied\n")},
            {},
            {"--project-id=p-1"},
            1,
            "gcloud projects create: exit status 1 (ERROR: denied)\n",
            {{"event", "step_failed"},
             {"step", "project"},
             {"reason", "gcloud projects create: exit status 1 (ERROR: denied)"},
             {"recoverable", false}}},
        ToolFailure{
            "az missing",
            "ms",
            {},
            {},
            {},
            1,
            "step account failed: az CLI not found. Install: "
            "https://learn.microsoft.com/cli/azure/install-azure-cli\n",
            {{"event", "step_failed"},
             {"step", "account"},
             {"reason",
              "az CLI not found. Install: https://learn.microsoft.com/cli/azure/install-azure-cli"},
             {"recoverable", false}}},
        ToolFailure{"az prints no JSON",
                    "ms",
                    {},
                    {on({"account", "show"}, "Please run az login")},
                    {},
                    1,
                    "parse az account show: output is not the expected JSON object\n",
                    {{"event", "step_failed"},
                     {"step", "account"},
                     {"reason", "parse az account show: output is not the expected JSON object"},
                     {"recoverable", false}}},
        ToolFailure{
            "unknown Graph scope",
            "ms",
            {},
            {on({"account", "show"}, R"({"tenantId":"t","user":{"name":"ada@example.com"}})"),
             on({"ad", "sp", "show", "--id", "00000003-0000-0000-c000-000000000000", "--query",
                 "oauth2PermissionScopes[].{name:value, id:id}", "-o", "json"},
                R"([{"name":"User.Read","id":"1"}])"),
             on({"ad", "sp", "show", "--id", "00000003-0000-0000-c000-000000000000", "--query",
                 "appRoles[].{name:value, id:id}", "-o", "json"},
                "", 1)},
            {"--app-id=app"},
            1,
            "step permissions failed: Graph scope \"offline_access\" not found in service "
            "principal\n",
            {{"event", "step_failed"},
             {"step", "permissions"},
             {"reason", "Graph scope \"offline_access\" not found in service principal"},
             {"recoverable", false}}}),
    [](const auto& info) {
      // GoogleTest does not accept spaces in a parameterised test name, so "az missing" becomes
      // "az_missing". The results must stay unique within the suite.
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// GoogleTest builds a new fixture for each test, so no test sees the state or configuration of
// another.
class SetupFailureTest : public ::testing::Test {
 protected:
  SetupWorld world;
};

TEST_F(SetupFailureTest, ClientSecretFilesOfTheWrongShapeAreRecoverable) {
  // An empty content means that the file does not exist at all; reason is only the start of the
  // expected text.
  struct Case {
    std::string content;
    std::string reason;
  };
  // Used in the rows that must fail on something other than the client id.
  const std::string good = "1-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
  // In the first row the invalid escape \q comes right after the secret, so an error message
  // quoting the text around it would print the secret. The fourth row is complete except that its
  // project differs from the p-1 chosen on the command line.
  std::vector<Case> cases{
      {R"({"installed":{"client_secret":"s3cret-value\q"}})",
       "not valid JSON: syntax error at byte "},
      {R"({"web":{"client_id":"x"}})",
       "JSON missing 'installed' object \u2014 must be a Desktop-app client"},
      {json{{"installed", {{"client_id", good}}}}.dump(), "client_secret missing from JSON"},
      {json{{"installed",
             {{"client_id", good}, {"client_secret", "s3cret-value"}, {"project_id", "other"}}}}
           .dump(),
       "client secret file is for project \"other\", not \"p-1\""},
      {"", "read "},
  };
  // The project list answers "p-1", so the project counts as existing and no create call needs a
  // script.
  world.gcloud(
      {on({"auth", "list", "--format=json"}, kActive),
       on({"projects", "list", "--filter=projectId=p-1", "--format=value(projectId)"}, "p-1"),
       on({"services", "enable", "*", "*", "*", "*", "--project=p-1"}),
       on({"alpha", "iap", "oauth-brands", "create", "*", "*", "*", "*", "*"})});
  RunResult run = world.eqo({"setup", "google", "--json", kAccountFlag, "--project-id=p-1"});
  // The run stops at a hand-off, which exits with 0 just as completion does.
  ASSERT_EQ(run.status, 0) << run.err;
  // All rounds share one world, so each file is tried on the state that the previous failure left.
  // That works only because these failures are recoverable.
  for (const auto& c : cases) {
    std::string path = world.dir().file("client.json");
    if (c.content.empty()) {
      path = world.dir().file("missing.json");
    } else {
      world.dir().write("client.json", c.content);
    }
    world.eqo({"setup", "google", "--resume", "--json", kAccountFlag});  // scopes, test_user
    world.eqo({"setup", "google", "--resume", "--json", kAccountFlag});
    run = world.eqo(
        {"setup", "google", "--resume", "--json", kAccountFlag, "--client-secret-file=" + path});
    // A recoverable failure exits with 0, unlike the fatal ones in the table above, so a caller
    // has to read the last event to learn of it.
    EXPECT_EQ(run.status, 0) << run.err;
    // Looks at the whole output, so the secret may not appear in any event, not just the last.
    EXPECT_THAT(run.out, Not(HasSubstr("s3cret-value")));
    auto events = ndjson(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "step_failed");
    EXPECT_EQ(events.back()["recoverable"], true);
    // Only the start is compared, because some reasons go on with details such as a byte position
    // or a path.
    EXPECT_EQ(events.back()["reason"].get<std::string>().rfind(c.reason, 0), 0u)
        << events.back()["reason"];
  }
}

TEST_F(SetupFailureTest, UnsavedClientIsNeverReportedAsCompleted) {
  // Every step done, but by hand-offs only: there is no client to write.
  std::string steps;
  // All the steps of the ms setup, so that the resumed run finds nothing left to do. None has an
  // output, and that is where the client id would come from.
  for (const char* id :
       {"account", "app_pick", "app_create", "permissions", "admin_consent_notice"}) {
    // Four spaces put the step under "steps:" and eight put its status under the step; other
    // depths would change the meaning of the YAML.
    steps += std::string("    ") + id + ":\n        status: done\n";
  }
  world.dir().write("config/eqo/setup-state/ms-ad_example.yaml",
                    "provider: ms\nlabel: ad_example\nstarted_at: 2026-03-01T09:30:00Z\n"
                    "updated_at: 2026-03-01T09:30:00Z\nsteps:\n" +
                        steps);
  RunResult run = world.eqo({"setup", "ms", "--resume", "--json", kAccountFlag});
  // Status 3 marks trouble with stored files, as opposed to 1 for a failed step or bad options.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "persist config: no client_id in completed state \u2014 setup incomplete\n");
  auto events = ndjson(run.out);
  // No step runs, so the failure is the only event. A completed event before it would tell a
  // caller that the client had been saved.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (json{{"event", "step_failed"},
                             {"step", "persist_config"},
                             {"reason",
                              "persist config: no client_id in completed state \u2014 "
                              "setup incomplete"},
                             {"recoverable", false}}));
  // The state stays in place when the configuration cannot be written; only a successful finish
  // removes it.
  EXPECT_TRUE(world.exists(world.statePath("ms", "ad_example")));
  EXPECT_FALSE(world.exists(world.configPath()));

  RunResult status = world.eqo({"setup", "ms", "--status", kAccountFlag});
  // The start time is still the one written above, so the failed run did not begin a new state.
  EXPECT_EQ(status.out.rfind("state file: " + world.statePath("ms", "ad_example") +
                                 "\nstarted: 2026-03-01T09:30:00Z\n",
                             0),
            0u)
      << status.out;
}

TEST_F(SetupFailureTest, BrokenStateFilesStopWithTheStorageStatus) {
  world.dir().write("config/eqo/setup-state/google-ad_example.yaml", "steps: [unclosed\n");
  const std::string path = world.statePath("google", "ad_example");
  // Kept to show below that a run which cannot read the file also does not overwrite it.
  const std::string before = TempDir::readFile(path);

  RunResult status = world.eqo({"setup", "google", "--status", kAccountFlag});
  EXPECT_EQ(status.status, 3);
  EXPECT_THAT(status.err, HasSubstr("setup: parse " + path + ": "));

  RunResult run = world.eqo({"setup", "google", "--json", kAccountFlag});
  EXPECT_EQ(run.status, 3);
  // A run adds "load state: " before the error that --status shows, so both messages are pinned.
  EXPECT_THAT(run.err, HasSubstr("load state: setup: parse " + path + ": "));
  EXPECT_EQ(TempDir::readFile(path), before);

  // Valid YAML this time, but steps is a list where a map is needed. It is reported as a parse
  // error too.
  world.dir().write("config/eqo/setup-state/google-ad_example.yaml", "steps: [a, b]\n");
  run = world.eqo({"setup", "google", "--resume", "--json", kAccountFlag});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("setup: parse"));

  // Resetting works on a file that cannot be parsed, which gives the user a way out of this state.
  RunResult reset = world.eqo({"setup", "google", "--reset-state", kAccountFlag});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.out, "state file removed\n");
  EXPECT_FALSE(world.exists(path));
}

TEST_F(SetupFailureTest, OptionsAndPaths) {
  struct Case {
    Args args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string retired =
      "interactive setup is deprecated; use the JSON path: eqo setup <provider> --json "
      "--account=<email>\n";
  std::vector<Case> cases{
      {{"setup", "--json"},
       1,
       "",
       "--json/--resume/--status require a subcommand: eqo setup google|ms\n"},
      {{"setup", "google", "--json"},
       1,
       "",
       "supply --account=<email> (handle key is derived from it)\n"},
      {{"setup", "google", "--json", "--account="},
       1,
       "",
       "supply --account=<email> (handle key is derived from it)\n"},
      {{"setup", "ms", "--account=", "--json"},
       1,
       "",
       "supply --account=<email> (handle key is derived from it)\n"},
      {{"setup", "google", "--status", kAccountFlag}, 0, "no state for this provider:label\n", ""},
      {{"setup", "google", "--status", "--reset-state", kAccountFlag},
       0,
       "no state for this provider:label\n",
       ""},
      {{"setup", "ms", "--reset-state", kAccountFlag}, 0, "state file removed\n", ""},
      {{"setup", "google", "--step", "nope", kAccountFlag},
       1,
       "",
       "unknown step \"nope\". Valid steps: [account project enable_apis consent_screen scopes "
       "test_user client_create client_file]\n"},
      {{"setup", "google", "--json", "--label", "bad/label", kAccountFlag},
       1,
       "",
       "invalid --label \"bad/label\": a label holds only letters, digits, '.', '_' and '-'\n"},
      {{"setup"}, 1, "", retired},
      {{"setup", "google", "--reconfigure"}, 1, "", retired},
      {{"setup", "--reset"},
       1,
       "Delete existing config.yaml and start fresh? [y/N]: ",
       "aborted\n"},
  };
  for (const auto& c : cases) {
    RunResult run = world.eqo(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST_F(SetupFailureTest, ResetAnsweredYesEmptiesTheConfiguration) {
  world.dir().write("config/eqo/config.yaml", "google:\n    work:\n        client_id: x\n");
  // This test has to feed standard input, so it calls runEqo directly. The world's environment
  // must be passed along, or the run would not use the configuration file written above.
  RunOptions options;
  options.env = world.env();
  // Upper case and the full word are accepted as well as the "y" in the prompt.
  options.input = "YES\n";
  RunResult run = runEqo({"setup", "--reset"}, options);
  // The reset itself succeeds; the command then goes on to the retired interactive setup, which
  // gives the status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("interactive setup is deprecated"));
  // The file is kept as an empty map, not deleted, so the old client entry is gone but the path
  // still exists.
  EXPECT_EQ(TempDir::readFile(world.configPath()), "{}\n");
}

TEST_F(SetupFailureTest, SingleStepRunsAloneAndNeverWritesTheConfiguration) {
  // Run alone, enable_apis has no output from the project step to read project_id from, so it
  // fails before it needs any gcloud answer.
  RunResult run = world.eqo({"setup", "google", "--step", "enable_apis", kAccountFlag});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "step enable_apis failed: project_id missing from prior step\n");
  // Without --json the events are printed as lines for people, with the marks spelled out here as
  // UTF-8 bytes. "(fatal)" corresponds to recoverable being false.
  EXPECT_EQ(run.out,
            "\xE2\x86\x92 enable_apis\n\xE2\x9C\x97 enable_apis: project_id missing from prior "
            "step (fatal)\n");
  RunResult status = world.eqo({"setup", "google", "--status", kAccountFlag});
  EXPECT_EQ(status.status, 0);
  // A single step still records its result in the state file, where a separate --status run finds
  // it.
  EXPECT_THAT(status.out,
              HasSubstr("\n  enable_apis: failed  reason=project_id missing from prior step\n"));
  EXPECT_FALSE(world.exists(world.configPath()));
}

TEST_F(SetupFailureTest, ExplicitLabelAndOddAccounts) {
  // With no accounts signed in, the account step hands over at once, so the runs below stop there
  // with status 0.
  world.gcloud({on({"auth", "list", "--format=json"}, "[]"),
                on({"projects", "list", "--filter=lifecycleState:ACTIVE", "--format=json"}, "[]")});
  RunResult run = world.eqo({"setup", "google", "--json", "--label", "work"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto events = ndjson(run.out);
  EXPECT_EQ(events.back()["step"], "account");
  // No account was given, so the command carries only the label, which is enough to find the state
  // again.
  EXPECT_EQ(events.back()["resume_command"], "eqo setup google --resume --json --label=work");
  EXPECT_TRUE(world.exists(world.statePath("google", "work")));

  run = world.eqo({"setup", "google", "--json", "--label=work", "--account=a b;rm -rf x@y z.com"});
  ASSERT_EQ(run.status, 0) << run.err;
  events = ndjson(run.out);
  // The account holds spaces and a semicolon. Unquoted, a shell would split it and run the rest as
  // a second command, so the whole flag is put in single quotes.
  EXPECT_EQ(events.back()["resume_command"],
            "eqo setup google --resume --json '--account=a b;rm -rf x@y z.com' --label=work");
  // This is the label the account would have given: "a " becomes "a-" and "y z" becomes "y-z". The
  // explicit --label takes its place.
  EXPECT_FALSE(world.exists(world.statePath("google", "a-_y-z")));

  run = world.eqo({"setup", "google", "--json", "--account=\xC3\x89mile\x01@Caf\xC3\xA9.fr"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Cleaning works on bytes. The first letter takes two bytes, which use up both places of the
  // local part and become "--"; the last letter of the domain label gives two more dashes.
  EXPECT_TRUE(world.exists(world.statePath("google", "--_caf--")));
  // The same account must lead to the same file name again, and the state, with its control
  // character, must be readable when loaded.
  run = world.eqo(
      {"setup", "google", "--resume", "--json", "--account=\xC3\x89mile\x01@Caf\xC3\xA9.fr"});
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace eqo::testing
