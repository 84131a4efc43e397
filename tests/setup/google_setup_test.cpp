// `eqo setup google` on the built binary with a scripted gcloud: a whole run
// from nothing to a configured client through every hand-off, then a sign-in
// with that client against the fake provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "setup_world.hpp"
#include "support/fake_oauth.hpp"

namespace eqo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Mixed case on purpose: commands and messages must repeat the address as typed, while the derived
// label is lower case.
constexpr const char* kAccountEmail = "Ada.Lovelace@Example.com";
constexpr const char* kLabel = "ad_example";
constexpr const char* kProject = "eqo-ada-1";
// The part after the hyphen has 32 characters, which the format check accepts; the bad file in
// step 7 has 31.
constexpr const char* kClientId =
    "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
constexpr const char* kSecret = "GOCSPX-very-secret-value";
// Must match the resume_command in the events letter by letter; the tests then run this same
// string to go on.
constexpr const char* kResume =
    "eqo setup google --resume --json --account=Ada.Lovelace@Example.com";

// Mimics the JSON that Google's console offers for a desktop client, where everything sits under
// "installed".
json clientFile(const std::string& clientId, const std::string& secret,
                const std::string& project = kProject) {
  return json{{"installed",
               {{"client_id", clientId},
                {"client_secret", secret},
                {"project_id", project},
                {"redirect_uris", {"http://localhost"}}}}};
}

// The gcloud answers of a fresh account in a fresh project, where brand
// creation is refused so that the consent screen is handed to a person.
std::vector<json> freshGcloud(const std::string& authList = "[]") {
  // The brand creation has to stay last, because a test below flips its exit status through
  // back(). The blank answer to the projectId filter means the project does not exist yet, which
  // is what leads to the create call.
  return {
      on({"auth", "list", "--format=json"}, authList),
      on({"projects", "list", "--filter=lifecycleState:ACTIVE", "--format=json"},
         R"([{"projectId":"zeta","name":"Z"},{"projectId":"alpha","name":"A"}])"),
      on({"projects", "list", "--filter=projectId=eqo-ada-1", "--format=value(projectId)"}, " \n"),
      on({"projects", "create", "eqo-ada-1", "--name", "Eqovault"}),
      on({"services", "enable", "gmail.googleapis.com", "calendar-json.googleapis.com",
          "people.googleapis.com", "drive.googleapis.com", "--project=eqo-ada-1"}),
      on({"alpha", "iap", "oauth-brands", "create", "--application_title",
          "eqo_ada_lovelace_example", "--support_email", kAccountEmail, "--project=eqo-ada-1"},
         "", 1, "ERROR: permission denied"),
  };
}

// Every eqo call is a process of its own, so progress between steps survives only in the files
// under the test world's directories.
class GoogleSetupTest : public ::testing::Test {
 protected:
  // Runs and returns the events, expecting exit status 0.
  std::vector<json> step(const RunResult& run) {
    // Hand-offs and recoverable failures also exit with 0, so this helper fits them too. ASSERT
    // macros cannot be used here because the function returns a value.
    EXPECT_EQ(run.status, 0) << run.err;
    // Checked on each run that goes through this helper, so the secret may not show up in any
    // step's output, failures included.
    EXPECT_THAT(run.err, Not(HasSubstr(kSecret)));
    EXPECT_THAT(run.out, Not(HasSubstr(kSecret)));
    return ndjson(run.out);
  }

  SetupWorld world;
};

// Walks through the setup one process at a time. Each run goes as far as it can, stops at the
// first step that needs a person, and the next resume counts that step as done.
TEST_F(GoogleSetupTest, WholeRunThroughEveryHandOffEndsWithAWorkingClient) {
  FakeOAuth provider;
  // Points eqo at the fake provider, which only the final sign-in contacts; the setup steps talk
  // to the scripted gcloud.
  for (const auto& [key, value] : provider.endpointEnv()) world.env()[key] = value;
  world.env()["EQO_MASTER_KEY"] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  world.env()["BROWSER"] = fakeBrowserPath();
  world.env()["FAKE_BROWSER_LOG"] = world.dir().file("browser.log");
  world.gcloud(freshGcloud());

  // 1. The account is unknown to gcloud: a sign-in hand-off.
  auto events =
      step(world.eqo({"setup", "google", "--json", std::string("--account=") + kAccountEmail}));
  // Exactly two events: the run has to stop at the hand-off and not go on to the project step.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"event", "step_started"}, {"step", "account"}}));
  EXPECT_EQ(events[1]["event"], "awaiting_human");
  EXPECT_EQ(events[1]["url"],
            "https://accounts.google.com/o/oauth2/auth (will be opened by gcloud auth login)");
  EXPECT_EQ(events[1]["instructions"],
            "Run interactively: `gcloud auth login Ada.Lovelace@Example.com` (signs in via "
            "browser). Resume after sign-in.");
  EXPECT_EQ(events[1]["resume_command"], kResume);
  // eqo only lists the accounts; it leaves gcloud auth login to the person and does not start it.
  EXPECT_EQ(world.calls("gcloud"), (std::vector<Args>{{"auth", "list", "--format=json"}}));
  // The saved state and its folder must be open to their owner alone.
  EXPECT_EQ(modeOf(world.statePath("google", kLabel)), 0600);
  EXPECT_EQ(modeOf(world.configDir() + "/setup-state"), 0700);

  // 2. The sign-in counts as done; the project is asked for.
  world.clearCalls();
  // The scripted account list is still empty, so the step can only be done because the user
  // resumed, not because the account was found.
  events = step(world.resume(kResume));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (json{{"event", "step_done"}, {"step", "account"}}));
  EXPECT_EQ(events[2]["event"], "awaiting_input");
  EXPECT_EQ(events[2]["required_fields"], json::array({"project_id"}));
  // gcloud answered zeta before alpha, so the list has to be sorted.
  EXPECT_EQ(events[2]["existing_projects"], json::array({"alpha", "zeta"}));
  // The suffix varies from run to run, so only its shape is checked: five hex digits after the
  // last hyphen.
  EXPECT_THAT(events[2]["suggested_new"].get<std::string>(),
              MatchesRegex("eqo-[a-z0-9-]*-[0-9a-f]{5}"));
  EXPECT_EQ(events[2]["url"], "");

  // 3. The project is created and the APIs enabled; the consent screen is
  //    handed over with its four panels.
  world.clearCalls();
  // One answer carries the run through two whole steps and into the third, where the refused brand
  // creation forces a hand-off.
  events = step(world.resume(kResume, {"--project-id=eqo-ada-1"}));
  std::vector<std::string> kinds;
  for (const auto& e : events)
    kinds.push_back(e["event"].get<std::string>() + ":" + e["step"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"step_started:project", "step_done:project",
                                             "step_started:enable_apis", "step_done:enable_apis",
                                             "step_started:consent_screen",
                                             "awaiting_human:consent_screen"}));
  // created is the string "true", not a JSON boolean.
  EXPECT_EQ(events[1]["output"], (json{{"project_id", kProject}, {"created", "true"}}));
  // The four calls are the lookup of the project, its creation, the enabling of the APIs and the
  // refused brand creation.
  EXPECT_EQ(world.calls("gcloud").size(), 4u);
  // A reference into events, so it is valid only until events is assigned again in step 4.
  const json& consent = events.back();
  EXPECT_EQ(consent["url"],
            "https://console.cloud.google.com/auth/overview/create?project=eqo-ada-1");
  EXPECT_EQ(consent["app_name"], "eqo_ada_lovelace_example");
  ASSERT_EQ(consent["panels"].size(), 4u);
  EXPECT_EQ(consent["panels"][0],
            (json{{"n", 1},
                  {"title", "App Information"},
                  {"fields",
                   {{{"label", "App name"}, {"value", "eqo_ada_lovelace_example"}},
                    {{"label", "User support email"}, {"value", kAccountEmail}}}},
                  {"action", "Click NEXT."}}));
  EXPECT_EQ(consent["panels"][3]["action"], "Click CREATE.");

  // 4. Scopes, 5. the test user: hand-offs one after the other.
  events = step(world.resume(kResume));
  // Only the last event is checked, since the run first reports the step just confirmed.
  EXPECT_EQ(events.back()["step"], "scopes");
  EXPECT_EQ(events.back()["url"], "https://console.cloud.google.com/auth/scopes?project=eqo-ada-1");
  // Matches the last scope and the closing instruction, so scopes can be added earlier in the list
  // without touching this test.
  EXPECT_THAT(events.back()["instructions"].get<std::string>(),
              HasSubstr("\n  https://www.googleapis.com/auth/forms.responses.readonly\nClick "
                        "\"Add to table\" \u2192 UPDATE \u2192 SAVE."));
  events = step(world.resume(kResume));
  EXPECT_EQ(events.back()["step"], "test_user");
  EXPECT_EQ(events.back()["instructions"],
            "Open the URL. Scroll to 'Test users'. Click + ADD USERS, add: "
            "Ada.Lovelace@Example.com. Click SAVE. (Without this, login returns Error 403 "
            "access_denied.)");

  // 6. The client is to be created in the console.
  events = step(world.resume(kResume));
  EXPECT_EQ(events.back()["step"], "client_create");
  // From here a plain resume is not enough: the run needs the path of the downloaded file.
  EXPECT_EQ(events.back()["required_fields"], json::array({"client_secret_file"}));
  EXPECT_EQ(events.back()["url"],
            "https://console.cloud.google.com/auth/clients?project=eqo-ada-1");

  // 7. A downloaded file with a short client ID: a recoverable failure.
  world.dir().write(
      "home/Downloads/bad.json",
      clientFile("1-abcdefghijklmnopqrstuvwxyz01234.apps.googleusercontent.com", kSecret).dump());
  // The ID is one character short, 31 instead of 32 after the hyphen. The reason quotes the ID,
  // yet step still checks that the secret from the same file is not printed.
  events =
      step(world.resume(kResume, {"--client-secret-file=" + world.home() + "/Downloads/bad.json"}));
  EXPECT_EQ(events.back(),
            (json{{"event", "step_failed"},
                  {"step", "client_file"},
                  {"reason",
                   "client_id format invalid: "
                   "\"1-abcdefghijklmnopqrstuvwxyz01234.apps.googleusercontent.com\""},
                  {"recoverable", true}}));
  // The state must survive the failure, or the next resume would have nothing to continue from.
  EXPECT_TRUE(world.exists(world.statePath("google", kLabel)));

  // 8. The right file, given with quotes and a ~ path, completes the setup.
  world.dir().write("home/Downloads/c.json", clientFile(kClientId, kSecret).dump());
  world.clearCalls();
  // Must resolve to the home/Downloads/c.json written above, so both the quotes and the ~ have to
  // be handled on the way.
  events = step(world.resume(kResume, {"--client-secret-file='~/Downloads/c.json'"}));
  EXPECT_TRUE(world.calls("gcloud").empty());
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2],
            (json{{"event", "step_done"},
                  {"step", "client_file"},
                  {"output", {{"client_id", kClientId}, {"client_secret", "<redacted>"}}}}));
  const json& completed = events.back();
  EXPECT_EQ(completed["event"], "completed");
  EXPECT_EQ(completed["label"], kLabel);
  // The summary hides the secret as well, while the config checked below has to hold the real one.
  EXPECT_EQ(completed["summary"]["client_secret"], "<redacted>");
  EXPECT_EQ(completed["summary"]["project_id"], kProject);
  // A completed setup removes its state file, so a later run does not pick up an old one.
  EXPECT_FALSE(world.exists(world.statePath("google", kLabel)));

  auto config = config::load(world.configPath());
  ASSERT_TRUE(config) << config.error().message();
  // Read back through the program's own loader, so this also proves that the written file can be
  // parsed.
  EXPECT_EQ(config->getProvider("google", kLabel),
            (config::ProviderConfig{kClientId, kSecret, kProject, ""}));
  EXPECT_EQ(modeOf(world.configPath()), 0600);

  // The new client signs in against the provider.
  RunResult login = world.eqo({"login", std::string("google:") + kLabel});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_FALSE(login.out.empty());
  // Shows that the sign-in used the client just configured, because its ID reached the
  // authorisation endpoint.
  EXPECT_EQ(provider.requestsTo("/o/oauth2/v2/auth").back()["query"]["client_id"], kClientId);
}

// With all inputs given in the first command, only the scopes and the test user still need a
// person.
TEST_F(GoogleSetupTest, InputsGivenUpFrontRunStraightThroughWhenBrandIsCreated) {
  auto answers = freshGcloud(
      R"([{"account":"ada.lovelace@example.com","status":"ACTIVE"},{"account":"x@y.z","status":""}])");
  // The error text stays in the scripted answer, so success has to be judged by the exit status
  // alone.
  answers.back()["exit"] = 0;  // gcloud creates the brand itself
  world.gcloud(answers);
  world.dir().write("c.json", clientFile(kClientId, kSecret).dump());

  auto first = step(
      world.eqo({"setup", "google", "--json", std::string("--account=") + kAccountEmail,
                 "--project-id=eqo-ada-1", "--client-secret-file=" + world.dir().file("c.json")}));
  // The account, project and consent screen steps pass without a stop, so scopes is the first
  // hand-off.
  EXPECT_EQ(first.back()["step"], "scopes");
  // The account was listed in other letter case and active: no switch.
  for (const auto& call : world.calls("gcloud")) EXPECT_NE(call[0], "config");

  // Confirms the scopes and stops at the test user; the next resume confirms that one and runs to
  // the end.
  step(world.resume(kResume));
  // The resume command names no client file, so the path from the first command must have been
  // kept in the saved state.
  auto last = step(world.resume(kResume));
  std::vector<std::string> kinds;
  // The completed event has no step, so the default turns it into "completed:".
  for (const auto& e : last)
    kinds.push_back(e["event"].get<std::string>() + ":" + e.value("step", ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"step_done:test_user", "step_started:client_create",
                                             "step_done:client_create", "step_started:client_file",
                                             "step_done:client_file", "completed:"}));
  EXPECT_EQ(last.back()["summary"]["brand_auto_created"], "true");
}

TEST_F(GoogleSetupTest, InactiveAccountIsSwitchedOnce) {
  // An empty status means that gcloud knows the account but is not using it. The unreadable
  // project list is there to show that it counts as empty and does not fail the run.
  world.gcloud(
      {on({"auth", "list", "--format=json"},
          R"([{"account":"Ada.Lovelace@Example.com","status":""}])"),
       on({"config", "set", "account", kAccountEmail}),
       on({"projects", "list", "--filter=lifecycleState:ACTIVE", "--format=json"}, "not json")});
  auto events =
      step(world.eqo({"setup", "google", "--json", std::string("--account=") + kAccountEmail}));
  // Index 1 is the call right after the account listing, so the switch happens before anything is
  // asked about projects.
  EXPECT_EQ(world.calls("gcloud")[1], (Args{"config", "set", "account", kAccountEmail}));
  EXPECT_EQ(events[1], (json{{"event", "step_done"},
                             {"step", "account"},
                             {"output", {{"account", kAccountEmail}}}}));
  EXPECT_EQ(events.back()["existing_projects"], json::array());
}

TEST_F(GoogleSetupTest, ReuseFlowCopiesTheConfiguredClient) {
  // Reuse needs an existing client, so one is configured under the label work before the run.
  world.dir().write("config/eqo/config.yaml",
                    "google:\n    work:\n        client_id: cid\n        client_secret: " +
                        std::string(kSecret) + "\n        project_id: proj-1\n");
  auto events =
      step(world.eqo({"setup", "google", "--json", "--account=bob@corp.example", "--reuse=work"}));
  EXPECT_EQ(events.back()["step"], "reuse_confirm");
  // The resume command has to repeat --reuse, since it is passed again on each later run.
  EXPECT_EQ(events.back()["resume_command"],
            "eqo setup google --resume --json --account=bob@corp.example --reuse=work");
  // "Yes" is not taken as a confirmation: the run keeps waiting for input, and the "y" below moves
  // it on.
  events = step(world.eqo({"setup", "google", "--resume", "--json", "--account=bob@corp.example",
                           "--reuse=work", "--reuse-confirm=Yes"}));
  EXPECT_EQ(events.back()["event"], "awaiting_input");
  events = step(world.eqo({"setup", "google", "--resume", "--json", "--account=bob@corp.example",
                           "--reuse=work", "--reuse-confirm=y"}));
  EXPECT_EQ(events.back()["step"], "add_test_user");
  EXPECT_EQ(events.back()["url"], "https://console.cloud.google.com/auth/audience?project=proj-1");
  // No further input is needed: resuming after the hand-off confirms that the test user was added.
  events = step(world.eqo(
      {"setup", "google", "--resume", "--json", "--account=bob@corp.example", "--reuse=work"}));
  EXPECT_EQ(events.back()["event"], "completed");
  auto config = config::load(world.configPath());
  ASSERT_TRUE(config);
  // The copy is stored under the label derived from the new address, with the client ID, secret
  // and project of work.
  EXPECT_EQ(config->getProvider("google", "bo_corp"),
            (config::ProviderConfig{"cid", kSecret, "proj-1", ""}));
  // Covers all the runs above: reusing a client must work without a single gcloud call.
  EXPECT_TRUE(world.calls("gcloud").empty());

  // Called without step because an unknown label must exit with 1 and a plain message on stderr.
  RunResult missing =
      world.eqo({"setup", "google", "--json", "--account=bob@corp.example", "--reuse=nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "--reuse=nope: no existing google config under that label\n");
}

}  // namespace
}  // namespace eqo::testing

namespace eqo::testing {
namespace {

// The text a person reads when asked for an account: the accounts gcloud
// knows, or that it knows none, and no URL line where there is no address.
TEST(GoogleSetupText, TheAccountQuestionNamesWhatGcloudKnows) {
  struct Case {
    std::string authList;
    std::string out;
  } cases[] = {
      {"[]",
       "\xE2\x86\x92 account\n\n"
       "[account] No gcloud account is signed in yet. Resume with --account=<email> to sign one "
       "in.\n"
       "  Required: [account]\n"
       "  Resume: eqo setup google --resume --label=x\n"},
      {R"([{"account":"a@example.com","status":"ACTIVE"},{"account":"b@example.com"}])",
       "\xE2\x86\x92 account\n\n"
       "[account] Choose a gcloud account or sign in a new one. Detected: a@example.com, "
       "b@example.com. Resume with --account=<email>.\n"
       "  Required: [account]\n"
       "  Resume: eqo setup google --resume --label=x\n"},
  };
  for (const auto& c : cases) {
    SetupWorld world;
    world.gcloud({on({"auth", "list", "--format=json"}, c.authList)});
    RunResult run = world.eqo({"setup", "google", "--label", "x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, c.out);
  }
}

}  // namespace
}  // namespace eqo::testing
