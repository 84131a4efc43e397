#include "setup/microsoft_steps.hpp"

#include <fmt/format.h>

#include "setup/function_step.hpp"
#include "setup/names.hpp"
#include "setup/state.hpp"
#include "setup/tool_json.hpp"
#include "util/casefold.hpp"
#include "util/quote.hpp"

namespace eqo::setup {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

constexpr const char* kAz = "az";
constexpr const char* kAzInstallGuide = "https://learn.microsoft.com/cli/azure/install-azure-cli";
constexpr const char* kSignInRoot = "https://login.microsoftonline.com/";
constexpr const char* kEntraApiPermissions =
    "https://entra.microsoft.com/#view/Microsoft_AAD_RegisteredApps/ApplicationMenuBlade/~/"
    "CallAnAPI/appId/";

// All of these must be among Graph's delegated permissions, or permissionsStep stops before it
// changes the app.
constexpr const char* kRequiredScopes[] = {
    "User.Read",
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
    "Tasks.ReadWrite",
};
// permissionsStep looks for these among the delegated permissions first and then among the app
// roles. adminConsentStep names them when the automatic grant fails.
constexpr const char* kAdminConsentScopes[] = {
    "ChannelMessage.Read.All",
    "OnlineMeetingRecording.Read.All",
    "OnlineMeetingTranscript.Read.All",
};

proc::Completed az(const ContextPtr& context, const Env& env, std::vector<std::string> args) {
  return env.tools->run(context, kAz, args);
}

Error parseFailure(std::string_view what, std::string_view detail) {
  return Error::wrap(what, Error(std::string(detail)));
}

// The application the permission steps work on.
std::string chosenApp(const State& state) {
  // app_pick records an empty app_id when the operator gave none, so an empty value here means
  // that the app came from app_create.
  std::string picked = state.stepOutput("app_pick", "app_id");
  return picked.empty() ? state.stepOutput("app_create", "app_id") : picked;
}

Result<Action> azAccountStep(const ContextPtr& context, const Env& env) {
  if (!env.tools->available(kAz)) {
    return Action::failed(fmt::format("az CLI not found. Install: {}", kAzInstallGuide), false);
  }
  proc::Completed shown = az(context, env, {"account", "show"});
  if (!shown.ok()) {
    return Action::awaitingHuman(kSignInRoot,
                                 "Run interactively: `az login` (or `az login --tenant <tenant>` "
                                 "for a specific tenant). Then resume.");
  }
  json doc = json::parse(shown.out, nullptr, false);
  auto account = readRecord(doc, {"name", "tenantId"});
  std::optional<Record> user = Record{};
  if (account && doc.is_object() && doc.contains("user")) user = readRecord(doc["user"], {"name"});
  if (doc.is_discarded() || !account || !user) {
    return fail(parseFailure("parse az account show", "output is not the expected JSON object"));
  }
  const std::string signedIn = (*user)["name"];
  const std::string wanted = env.input("account");
  if (wanted.empty() || equalFold(wanted, signedIn)) {
    return Action::done({{"account", signedIn}, {"tenant", (*account)["tenantId"]}});
  }
  return Action::awaitingHuman(
      kSignInRoot, fmt::format("Active az account is {} but --account={}. Run `az login` as {} and "
                               "resume.",
                               signedIn, wanted, wanted));
}

Result<Action> appPickStep(const ContextPtr& context, const Env& env) {
  if (std::string given = env.input("app_id"); !given.empty()) {
    return Action::done({{"app_id", given}});
  }
  proc::Completed listed =
      az(context, env, {"ad", "app", "list", "--display-name", "eqo", "--output", "json"});
  if (!listed.ok()) return fail(Error::wrap("az ad app list", *listed.error));
  std::vector<Record> apps;
  if (!listed.out.empty()) {
    apps = parseRecords(listed.out, {"displayName", "appId"}).value_or(std::vector<Record>{});
  }
  std::vector<std::string> hints;
  for (auto& app : apps) {
    if (app["displayName"].starts_with("eqo")) {
      hints.push_back(fmt::format("{}={}", app["displayName"], app["appId"]));
    }
  }
  if (hints.empty()) return Action::done({{"app_id", ""}});
  return Action::done(
      {{"app_id", ""}, {"existing_hint", fmt::format("{}", fmt::join(hints, ", "))}});
}

Result<Action> appCreateStep(const ContextPtr& context, const State& state, const Env& env,
                             const Machine& machine) {
  if (std::string picked = state.stepOutput("app_pick", "app_id"); !picked.empty()) {
    return Action::done({{"app_id", picked}});
  }
  std::string name = EQO_TRY(generateAppDisplayName(machine, state.label));
  proc::Completed created = az(context, env,
                               {"ad", "app", "create", "--display-name", name, "--sign-in-audience",
                                "AzureADandPersonalMicrosoftAccount", "--is-fallback-public-client",
                                "true", "--public-client-redirect-uris", "http://localhost"});
  if (!created.ok()) return fail(toolFailure("az ad app create", *created.error, created.err));
  auto app = parseRecord(created.out, {"appId", "displayName"});
  if (!app)
    return fail(parseFailure("parse az ad app create", "output is not the expected JSON object"));
  if ((*app)["appId"].empty()) return Action::failed("az ad app create returned no appId", false);
  return Action::done({{"app_id", (*app)["appId"]}, {"display_name", (*app)["displayName"]}});
}

using PermissionIDs = std::map<std::string, std::string>;

// Graph's permissions of one kind, name → ID.
Result<PermissionIDs> graphPermissions(const ContextPtr& context, const Env& env,
                                       const std::string& query, std::string_view runWhat,
                                       std::string_view parseWhat) {
  proc::Completed shown =
      az(context, env, {"ad", "sp", "show", "--id", kGraphAppID, "--query", query, "-o", "json"});
  if (!shown.ok()) return fail(toolFailure(runWhat, *shown.error, shown.err));
  PermissionIDs ids;
  if (shown.out.empty()) return ids;
  auto entries = parseRecords(shown.out, {"name", "id"});
  if (!entries) return fail(parseFailure(parseWhat, "output is not the expected JSON array"));
  for (auto& entry : *entries) {
    if (!entry["name"].empty() && !entry["id"].empty()) ids[entry["name"]] = entry["id"];
  }
  return ids;
}

Action unknownScope(std::string_view name) {
  return Action::failed(fmt::format("Graph scope {} not found in service principal", quote(name)),
                        false);
}

Result<Action> permissionsStep(const ContextPtr& context, const State& state, const Env& env) {
  const std::string app = chosenApp(state);
  if (app.empty()) return Action::failed("app_id missing", false);
  PermissionIDs delegated =
      EQO_TRY(graphPermissions(context, env, "oauth2PermissionScopes[].{name:value, id:id}",
                               "az ad sp show", "parse oauth2PermissionScopes"));
  PermissionIDs roles = graphPermissions(context, env, "appRoles[].{name:value, id:id}",
                                         "az ad sp show appRoles", "parse appRoles")
                            .value_or(PermissionIDs{});

  Ordered access = Ordered::array();
  auto add = [&access](const std::string& id, const char* type) {
    access.push_back(Ordered{{"id", id}, {"type", type}});
  };
  for (const char* name : kRequiredScopes) {
    auto it = delegated.find(name);
    if (it == delegated.end()) return unknownScope(name);
    add(it->second, "Scope");
  }
  for (const char* name : kAdminConsentScopes) {
    if (auto it = delegated.find(name); it != delegated.end()) {
      add(it->second, "Scope");
    } else if (auto role = roles.find(name); role != roles.end()) {
      add(role->second, "Role");
    } else {
      return unknownScope(name);
    }
  }
  const std::size_t count = access.size();
  Ordered required = Ordered::array(
      {Ordered{{"resourceAccess", std::move(access)}, {"resourceAppId", kGraphAppID}}});
  proc::Completed updated =
      az(context, env,
         {"ad", "app", "update", "--id", app, "--required-resource-accesses", required.dump()});
  if (!updated.ok()) {
    return fail(toolFailure("az ad app update permissions", *updated.error, updated.err));
  }
  return Action::done({{"scope_count", std::to_string(count)}});
}

Result<Action> adminConsentStep(const ContextPtr& context, const State& state, const Env& env) {
  const std::string app = chosenApp(state);
  proc::Completed granted =
      az(context, env, {"ad", "app", "permission", "admin-consent", "--id", app});
  if (granted.ok()) return Action::done({{"admin_consent", "granted"}});
  return Action::awaitingHuman(
      kEntraApiPermissions + app,
      fmt::format("{} require tenant admin consent and automatic grant failed. As tenant admin "
                  "run:\n  az ad app permission admin-consent --id {}\nOr grant via the URL.",
                  fmt::join(kAdminConsentScopes, ", "), app));
}

}  // namespace

// The order follows the data: an app has to be picked or created before its permissions are set,
// and consent covers the permissions set before it. The IDs app_pick and app_create are the keys
// chosenApp reads. The app_create step keeps a reference to the Machine, which must outlive the
// list.
Steps microsoftSteps(const Machine& machine) {
  Steps steps;
  auto add = [&steps](const char* id, FunctionStep::Fn fn) {
    steps.push_back(std::make_unique<FunctionStep>(id, std::move(fn)));
  };
  add("account",
      [](const ContextPtr& c, const State&, const Env& e) { return azAccountStep(c, e); });
  add("app_pick",
      [](const ContextPtr& c, const State&, const Env& e) { return appPickStep(c, e); });
  add("app_create", [&machine](const ContextPtr& c, const State& s, const Env& e) {
    return appCreateStep(c, s, e, machine);
  });
  add("permissions", permissionsStep);
  add("admin_consent_notice", adminConsentStep);
  return steps;
}

}  // namespace eqo::setup
