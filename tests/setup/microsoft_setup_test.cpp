// `eqo setup ms` on the built binary with a scripted az.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "setup_world.hpp"

namespace eqo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// These 22 names come first in the permission request, in this order: the checks below expect
// User.Read at index 0 and the first admin-consent entry at index 22. Adding or removing a name
// shifts those indexes and the expected scope count of 25.
const std::vector<std::string> kRequired{"User.Read",
                                         "offline_access",
                                         "openid",
                                         "email",
                                         "profile",
                                         "Mail.ReadWrite",
                                         "Mail.Send",
                                         "MailboxSettings.ReadWrite",
                                         "Calendars.ReadWrite",
                                         "Contacts.Read",
                                         "People.Read",
                                         "User.ReadBasic.All",
                                         "Chat.ReadWrite",
                                         "ChatMessage.Send",
                                         "Team.ReadBasic.All",
                                         "Channel.ReadBasic.All",
                                         "ChannelMessage.Send",
                                         "OnlineMeetings.ReadWrite",
                                         "Files.ReadWrite.All",
                                         "Sites.Read.All",
                                         "Notes.ReadWrite",
                                         "Tasks.ReadWrite"};

// The script answers by argument list, so the query text must match the command exactly. The same
// service principal id is expected later as resourceAppId in the update.
const Args kDelegatedQuery{"ad",
                           "sp",
                           "show",
                           "--id",
                           "00000003-0000-0000-c000-000000000000",
                           "--query",
                           "oauth2PermissionScopes[].{name:value, id:id}",
                           "-o",
                           "json"};
const Args kRolesQuery{"ad",
                       "sp",
                       "show",
                       "--id",
                       "00000003-0000-0000-c000-000000000000",
                       "--query",
                       "appRoles[].{name:value, id:id}",
                       "-o",
                       "json"};
// The display name ends in random hex digits, so the script leaves that argument open and the test
// checks it with a pattern instead.
const Args kCreate{"ad",
                   "app",
                   "create",
                   "--display-name",
                   "*",
                   "--sign-in-audience",
                   "AzureADandPersonalMicrosoftAccount",
                   "--is-fallback-public-client",
                   "true",
                   "--public-client-redirect-uris",
                   "http://localhost"};

// Graph's delegated permissions: every required one and two of the three
// admin-consent ones (ChannelMessage.Read.All only as an application role).
std::string delegated(const std::string& leaveOut = "") {
  // An empty leaveOut equals no required name, so by default nothing is dropped. Each id is "d-"
  // plus the name, which lets a check on the update tell which permission an entry came from.
  json list = json::array();
  for (const auto& name : kRequired) {
    if (name != leaveOut) list.push_back({{"name", name}, {"id", "d-" + name}});
  }
  list.push_back({{"name", "OnlineMeetingRecording.Read.All"}, {"id", "d-rec"}});
  list.push_back({{"name", "OnlineMeetingTranscript.Read.All"}, {"id", "d-tr"}});
  return list.dump();
}

// Positions matter here: another test replaces entries 5 (update) and 6 (admin consent) by index,
// so a new answer belongs at the end. The consent call exits with 1, which is what turns the last
// step into a hand-off to a person.
std::vector<json> signedInAz() {
  return {
      on({"account", "show"},
         R"({"name":"Sub","tenantId":"tenant-1","user":{"name":"First.Last@Contoso.com","type":"user"}})"),
      on({"ad", "app", "list", "--display-name", "eqo", "--output", "json"},
         R"([{"displayName":"eqo-old","appId":"a-1"},{"displayName":"other","appId":"a-2"},{"displayName":"eqo-x","appId":"a-3"}])"),
      on(kCreate, R"({"appId":"new-app","displayName":"eqo-made"})"),
      on(kDelegatedQuery, delegated()),
      on(kRolesQuery, R"([{"name":"ChannelMessage.Read.All","id":"r-cm"}])"),
      on({"ad", "app", "update", "--id", "new-app", "--required-resource-accesses", "*"}),
      on({"ad", "app", "permission", "admin-consent", "--id", "new-app"}, "", 1, "Forbidden"),
  };
}

TEST(MicrosoftSetupTest, RunRegistersAppAndStoresClientAndTenant) {
  SetupWorld world;
  world.az(signedInAz());
  auto first = world.eqo({"setup", "ms", "--json", "--account=first.last@contoso.com"});
  ASSERT_EQ(first.status, 0) << first.err;
  auto events = ndjson(first.out);
  // Each finished step gives a started and a done event, so the outputs of the first, second and
  // fourth steps sit at indexes 1, 3 and 7.
  EXPECT_EQ(events[1]["output"],
            (json{{"account", "First.Last@Contoso.com"}, {"tenant", "tenant-1"}}));
  // Existing apps are only offered as a hint and app_id stays empty, which leads to a new app.
  // "other" is filtered out because its name lacks the eqo prefix.
  EXPECT_EQ(events[3]["output"],
            (json{{"app_id", ""}, {"existing_hint", "eqo-old=a-1, eqo-x=a-3"}}));
  // 22 required permissions plus the 3 that need admin consent.
  EXPECT_EQ(events[7]["output"], (json{{"scope_count", "25"}}));
  const json& consent = events.back();
  EXPECT_EQ(consent["event"], "awaiting_human");
  EXPECT_EQ(consent["step"], "admin_consent_notice");
  EXPECT_THAT(consent["url"].get<std::string>(), MatchesRegex(".*/CallAnAPI/appId/new-app"));
  EXPECT_EQ(consent["instructions"],
            "ChannelMessage.Read.All, OnlineMeetingRecording.Read.All, "
            "OnlineMeetingTranscript.Read.All require tenant admin consent and automatic grant "
            "failed. As tenant admin run:\n  az ad app permission admin-consent --id new-app\nOr "
            "grant via the URL.");
  EXPECT_EQ(consent["resume_command"],
            "eqo setup ms --resume --json --account=first.last@contoso.com");

  auto calls = world.calls("az");
  // One call for each scripted answer, so nothing is asked twice.
  ASSERT_EQ(calls.size(), 7u);
  // Call 2 is the create command and argument 4 the value after --display-name: user, host, label
  // and eight hex digits, joined by dashes.
  EXPECT_THAT(calls[2][4], MatchesRegex("eqo-[A-Za-z0-9-]*-[A-Za-z0-9-]*-fi_contoso-[0-9a-f]{8}"));
  json update = json::parse(calls[5].back());
  ASSERT_EQ(update.size(), 1u);
  // Compares the raw text, not the parsed value, so it also pins the key order and User.Read as
  // the first entry.
  EXPECT_EQ(
      calls[5].back().find("[{\"resourceAccess\":[{\"id\":\"d-User.Read\",\"type\":\"Scope\"}"),
      0u);
  EXPECT_EQ(update[0]["resourceAppId"], "00000003-0000-0000-c000-000000000000");
  ASSERT_EQ(update[0]["resourceAccess"].size(), 25u);
  // Indexes 0 to 21 hold the required names. ChannelMessage.Read.All has no delegated entry in the
  // script, so its id comes from the application roles and its type is Role, while the recording
  // permission after it is a Scope.
  EXPECT_EQ(update[0]["resourceAccess"][22], (json{{"id", "r-cm"}, {"type", "Role"}}));
  EXPECT_EQ(update[0]["resourceAccess"][23], (json{{"id", "d-rec"}, {"type", "Scope"}}));

  // Without this the check for no az calls would still see the seven from the first run.
  world.clearCalls();
  // Runs the command exactly as it was printed, so a wrong flag in it would fail here. Resuming
  // counts the consent hand-off as done, and the client is then stored from saved state without
  // calling az.
  auto second = world.resume(consent["resume_command"]);
  ASSERT_EQ(second.status, 0) << second.err;
  events = ndjson(second.out);
  EXPECT_EQ(events.back()["event"], "completed");
  EXPECT_EQ(events.back()["label"], "fi_contoso");
  EXPECT_TRUE(world.calls("az").empty());
  auto config = config::load(world.configPath());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->getProvider("ms", "fi_contoso"),
            (config::ProviderConfig{"new-app", "", "", "tenant-1"}));
  // The state file serves only to resume, so a completed setup leaves none behind.
  EXPECT_FALSE(world.exists(world.statePath("ms", "fi_contoso")));
}

TEST(MicrosoftSetupTest, GivenAppIdIsUpdatedWithoutListingOrCreating) {
  SetupWorld world;
  auto answers = signedInAz();
  // Indexes 5 and 6 must stay in step with signedInAz. Here the consent call succeeds, so the run
  // completes without a hand-off.
  answers[5] = on({"ad", "app", "update", "--id", "given", "--required-resource-accesses", "*"});
  answers[6] = on({"ad", "app", "permission", "admin-consent", "--id", "given"});
  world.az(answers);
  auto run = world.eqo({"setup", "microsoft", "--json", "--app-id=given"});
  ASSERT_EQ(run.status, 1) << run.err;  // no --account: the label cannot be derived
  run = world.eqo(
      {"setup", "microsoft", "--json", "--app-id=given", "--account=FIRST.LAST@contoso.com"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ndjson(run.out).back()["event"], "completed");
  // The list and create answers are still scripted, so a stray call would be answered without
  // complaint. This loop over the recorded calls is what catches it.
  for (const auto& call : world.calls("az")) {
    ASSERT_GE(call.size(), 2u);
    if (call[1] == "app") {
      EXPECT_TRUE(call[2] == "update" || call[2] == "permission") << call[2];
    }
  }
  auto config = config::load(world.configPath());
  ASSERT_TRUE(config);
  // The provider is stored under the word given on the command line, "microsoft" here and "ms" in
  // the test above.
  EXPECT_EQ(config->getProvider("microsoft", "fi_contoso")->clientId, "given");
}

TEST(MicrosoftSetupTest, AnotherSignedInAccountIsHandedOver) {
  SetupWorld world;
  world.az(signedInAz());
  auto run = world.eqo({"setup", "ms", "--json", "--account=other@contoso.com"});
  // A wrong account is a hand-off, not a failure, so the exit status is 0 and the run can be
  // resumed after a new login.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ndjson(run.out).back()["instructions"],
            "Active az account is First.Last@Contoso.com but --account=other@contoso.com. Run `az "
            "login` as other@contoso.com and resume.");
}

}  // namespace
}  // namespace eqo::testing
