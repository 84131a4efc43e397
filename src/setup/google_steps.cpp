#include "setup/google_steps.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "net/url.hpp"
#include "setup/function_step.hpp"
#include "setup/names.hpp"
#include "setup/state.hpp"
#include "setup/tool_json.hpp"
#include "util/casefold.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::setup {
namespace {

using nlohmann::json;

constexpr const char* kGcloud = "gcloud";
constexpr const char* kGcloudInstallGuide = "https://cloud.google.com/sdk/docs/install";
constexpr const char* kAuthEndpoint = "https://accounts.google.com/o/oauth2/auth";
constexpr const char* kConsole = "https://console.cloud.google.com";
constexpr const char* kApisDomain = "googleapis.com";

// The static inside the function is built on the first call, so isGoogleClientID works even when
// called while another file's globals are still being initialised.
const RE2& clientIDPattern() {
  static const RE2 kPattern(R"([0-9]+-[a-z0-9]{32}\.apps\.googleusercontent\.com)");
  return kPattern;
}
// Compiled when the program starts rather than on first use.
[[maybe_unused]] const RE2& kCompiledAtStart = clientIDPattern();

// The path must bring its own leading slash, as kConsole has none at its end: /auth/scopes with
// project demo-1 gives the console host followed by /auth/scopes?project=demo-1. Only the project
// is escaped, so the path has to be URL-ready.
std::string consolePage(std::string_view path, std::string_view project) {
  return fmt::format("{}{}?project={}", kConsole, path, net::queryEscape(project));
}

// Reads what projectStep recorded. An empty result ends enable_apis and consent_screen with a
// failure, while client_file merely skips its project comparison.
std::string priorProject(const State& state) {
  return state.stepOutput("project", "project_id");
}

// The account the account step settled on; the operator's input when that
// step was a sign-in hand-off and so has no output.
std::string chosenAccount(const State& state, const Env& env) {
  std::string account = state.stepOutput("account", "account");
  return account.empty() ? env.input("account") : account;
}

proc::Completed gcloud(const ContextPtr& context, const Env& env, std::vector<std::string> args) {
  return env.tools->run(context, kGcloud, args);
}

Result<Action> gcloudAccountStep(const ContextPtr& context, const Env& env) {
  if (!env.tools->available(kGcloud)) {
    return Action::failed(fmt::format("gcloud CLI not found. Install: {}", kGcloudInstallGuide),
                          false);
  }
  proc::Completed listed = gcloud(context, env, {"auth", "list", "--format=json"});
  if (!listed.ok()) return fail(Error::wrap("gcloud auth list", *listed.error));
  auto entries = parseRecords(listed.out, {"account", "status"}).value_or(std::vector<Record>{});

  const std::string account = env.input("account");
  if (account.empty()) {
    std::vector<std::string> detected;
    for (auto& entry : entries) detected.push_back(entry["account"]);
    if (detected.empty()) {
      return Action::awaitingInput(
          "", "No gcloud account is signed in yet. Resume with --account=<email> to sign one in.",
          {"account"});
    }
    return Action::awaitingInput(
        "",
        fmt::format("Choose a gcloud account or sign in a new one. Detected: {}. Resume with "
                    "--account=<email>.",
                    fmt::join(detected, ", ")),
        {"account"});
  }
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](Record& entry) { return equalFold(entry["account"], account); });
  if (found == entries.end()) {
    return Action::awaitingHuman(
        fmt::format("{} (will be opened by gcloud auth login)", kAuthEndpoint),
        fmt::format("Run interactively: `gcloud auth login {}` (signs in via browser). Resume "
                    "after sign-in.",
                    account));
  }
  if (!equalFold((*found)["status"], "ACTIVE")) {
    proc::Completed set = gcloud(context, env, {"config", "set", "account", account});
    if (!set.ok()) return fail(toolFailure("gcloud config set account", *set.error, set.err));
  }
  return Action::done({{"account", account}});
}

Result<Action> projectStep(const ContextPtr& context, const Env& env, const Machine& machine) {
  const std::string id = env.input("project_id");
  if (!id.empty()) {
    proc::Completed lookup =
        gcloud(context, env,
               {"projects", "list", "--filter=projectId=" + id, "--format=value(projectId)"});
    bool create = trimSpace(lookup.out).empty();
    if (create) {
      proc::Completed made = gcloud(context, env, {"projects", "create", id, "--name", "Eqovault"});
      if (!made.ok()) return fail(toolFailure("gcloud projects create", *made.error, made.err));
    }
    return Action::done({{"project_id", id}, {"created", create ? "true" : "false"}});
  }
  proc::Completed listed =
      gcloud(context, env, {"projects", "list", "--filter=lifecycleState:ACTIVE", "--format=json"});
  if (!listed.ok()) return fail(Error::wrap("gcloud projects list", *listed.error));
  std::vector<std::string> existing;
  for (auto& project :
       parseRecords(listed.out, {"projectId", "name"}).value_or(std::vector<Record>{})) {
    existing.push_back(project["projectId"]);
  }
  std::sort(existing.begin(), existing.end());
  std::string suggested = EQO_TRY(generateProjectID(machine));
  return Action::awaitingInput(
      "",
      "Pick a project_id. Resume with --project-id=<id>. See `existing_projects` for what's "
      "available and `suggested_new` to create fresh.",
      {"project_id"}, json{{"existing_projects", existing}, {"suggested_new", suggested}});
}

Result<Action> enableApisStep(const ContextPtr& context, const State& state, const Env& env) {
  const std::string project = priorProject(state);
  if (project.empty()) return Action::failed("project_id missing from prior step", false);
  std::vector<std::string> args{"services", "enable"};
  for (const char* api : {"gmail", "calendar-json", "people", "drive"}) {
    args.push_back(fmt::format("{}.{}", api, kApisDomain));
  }
  args.push_back("--project=" + project);
  proc::Completed enabled = gcloud(context, env, args);
  if (!enabled.ok())
    return fail(toolFailure("gcloud services enable", *enabled.error, enabled.err));
  return Action::done();
}

// Describes the console's consent wizard as data, so that a driver can fill it in panel by panel.
// The account is used twice, as support email in panel 1 and as contact address in panel 3.
json consentPanels(const std::string& appName, const std::string& account) {
  auto field = [](const char* label, const std::string& value) {
    return json{{"label", label}, {"value", value}};
  };
  auto panel = [](int n, const char* title, json fields, const char* action) {
    return json{{"n", n}, {"title", title}, {"fields", std::move(fields)}, {"action", action}};
  };
  // json::array is spelled out because a brace list holding a single element, like the field list
  // of panel 2, can be read by some compilers as that element itself.
  return json::array({
      panel(1, "App Information",
            json::array({field("App name", appName), field("User support email", account)}),
            "Click NEXT."),
      panel(2, "Audience", json::array({field("User Type", "External")}), "Click NEXT."),
      panel(3, "Contact Information", json::array({field("Email addresses", account)}),
            "Click NEXT."),
      panel(4, "Finish", json::array({field("Consent checkbox", "tick it")}), "Click CREATE."),
  });
}

Result<Action> consentScreenStep(const ContextPtr& context, const State& state, const Env& env) {
  const std::string project = priorProject(state);
  if (project.empty()) return Action::failed("project_id missing", false);
  const std::string account = chosenAccount(state, env);
  const std::string appName = appNameFromAccount(account);
  proc::Completed brand = gcloud(context, env,
                                 {"alpha", "iap", "oauth-brands", "create", "--application_title",
                                  appName, "--support_email", account, "--project=" + project});
  if (brand.ok()) return Action::done({{"brand_auto_created", "true"}, {"app_name", appName}});
  return Action::awaitingHuman(
      consolePage("/auth/overview/create", project),
      "Walk the 4 panels of the OAuth consent create wizard. See `panels` for per-panel field "
      "values.",
      json{{"app_name", appName}, {"panels", consentPanels(appName, account)}});
}

// scopesStep pastes these into its instructions one per line, in this order.
constexpr const char* kScopes[] = {
    "openid",
    "https://www.googleapis.com/auth/userinfo.email",
    "https://www.googleapis.com/auth/userinfo.profile",
    "https://www.googleapis.com/auth/gmail.modify",
    "https://www.googleapis.com/auth/calendar",
    "https://www.googleapis.com/auth/contacts.readonly",
    "https://www.googleapis.com/auth/contacts.other.readonly",
    "https://www.googleapis.com/auth/drive",
    "https://www.googleapis.com/auth/tasks",
    "https://www.googleapis.com/auth/spreadsheets.readonly",
    "https://www.googleapis.com/auth/presentations.readonly",
    "https://www.googleapis.com/auth/documents.readonly",
    "https://www.googleapis.com/auth/forms.body.readonly",
    "https://www.googleapis.com/auth/forms.responses.readonly",
};

// Returns the same hand-off whenever it runs, since nothing here looks at whether the scopes were
// saved. Moving past this step is up to the code that runs the list.
Action scopesStep(const State& state) {
  std::string message =
      "Open the URL. Click ADD OR REMOVE SCOPES. In the side panel scroll to \"Manually add "
      "scopes\" and paste this block:";
  for (const char* scope : kScopes) message += fmt::format("\n  {}", scope);
  message += "\nClick \"Add to table\" \xE2\x86\x92 UPDATE \xE2\x86\x92 SAVE.";
  return Action::awaitingHuman(consolePage("/auth/scopes", priorProject(state)), message);
}

// Like scopesStep, this can't see the result of the manual work, so it returns a hand-off on each
// run.
Action testUserStep(const State& state, const Env& env) {
  return Action::awaitingHuman(
      consolePage("/auth/audience", priorProject(state)),
      fmt::format("Open the URL. Scroll to 'Test users'. Click + ADD USERS, add: {}. Click SAVE. "
                  "(Without this, login returns Error 403 access_denied.)",
                  chosenAccount(state, env)));
}

// Tests only that a path was given and records nothing. clientFileStep reads the file, using the
// same input, so one resume with that option satisfies both steps.
Action clientCreateStep(const State& state, const Env& env) {
  if (!env.input("client_secret_file").empty()) return Action::done();
  return Action::awaitingInput(
      consolePage("/auth/clients", priorProject(state)),
      "Open the Clients page. Click + CREATE CLIENT \xE2\x86\x92 Application type: Desktop app "
      "\xE2\x86\x92 Name: eqo-desktop \xE2\x86\x92 CREATE. The dialog that appears shows Client "
      "ID + Client secret \xE2\x80\x94 click DOWNLOAD JSON. Resume with "
      "--client-secret-file=<path-to-downloaded-json>.",
      {"client_secret_file"});
}

// Turns a typed or pasted path into one that can be opened. With home /home/ann, the input
// '~/Downloads/c.json' in quotes and with spaces around it becomes /home/ann/Downloads/c.json.
// Spaces go first, then quotes, then the tilde, since each would hide the next. The quotes at the
// two ends needn't match.
std::string cleanPath(std::string_view raw, const Machine& machine) {
  std::string_view path = trimSpace(raw);
  auto quoteChar = [](char c) { return c == '\'' || c == '"'; };
  while (!path.empty() && quoteChar(path.front())) path.remove_prefix(1);
  while (!path.empty() && quoteChar(path.back())) path.remove_suffix(1);
  std::string home = machine.homeDir();
  // Shells often leave a tilde alone after an equals sign, so it is expanded here. substr(1) keeps
  // the slash, which joins it to home; when home is unknown the tilde stays in the path.
  if (path.starts_with("~/") && !home.empty()) return home + std::string(path.substr(1));
  return std::string(path);
}

// A missing key and a value that isn't a string both give an empty string, so callers need one
// test for either. Calling get on a number would throw.
std::string textMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Reads the downloaded client file and records its ID and secret. The checks run from local to
// remote: file, JSON, client type, ID format, secret and project come before the validator, so a
// bad file is turned down without a round trip.
Result<Action> clientFileStep(const ContextPtr& context, const State& state, const Env& env,
                              const Machine& machine) {
  const std::string raw = env.input("client_secret_file");
  if (raw.empty()) {
    return Action::awaitingInput(
        "",
        "Pass --client-secret-file=<path> with the JSON downloaded from the OAuth client create "
        "dialog.",
        {"client_secret_file"});
  }
  const std::string path = cleanPath(raw, machine);
  auto text = readFile(path);
  if (!text) return Action::failed(fmt::format("read {}: {}", path, text.error().message()), true);
  json doc;
  try {
    // The throwing form of parse is used because parse_error carries the byte offset. Its handler
    // has to stand before the general one, as parse_error derives from json::exception.
    doc = json::parse(*text);
  } catch (const json::parse_error& e) {
    // The parser's own text quotes the token it stopped at, which may be
    // part of the secret.
    return Action::failed(fmt::format("not valid JSON: syntax error at byte {}", e.byte), true);
  } catch (const json::exception&) {
    return Action::failed("not valid JSON", true);
  }
  // Text such as [1] or "x" is valid JSON and gets past the parser, so it is turned away here with
  // a message of its own.
  if (!doc.is_object()) return Action::failed("not valid JSON: not a JSON object", true);
  // Google puts a desktop client's data under installed and a web client's under web, so this key
  // also tells the client type.
  auto installed = doc.find("installed");
  if (installed == doc.end() || !installed->is_object()) {
    return Action::failed(
        "JSON missing 'installed' object \xE2\x80\x94 must be a Desktop-app client", true);
  }
  const std::string clientId = textMember(*installed, "client_id");
  // A missing client_id arrives as an empty string and fails the pattern too, so it needs no
  // separate test.
  if (!isGoogleClientID(clientId)) {
    return Action::failed(fmt::format("client_id format invalid: {}", quote(clientId)), true);
  }
  const std::string secret = textMember(*installed, "client_secret");
  if (secret.empty()) return Action::failed("client_secret missing from JSON", true);
  // A client of another project would miss this project's consent screen,
  // scopes and test user.
  const std::string fileProject = textMember(*installed, "project_id");
  const std::string project = priorProject(state);
  // The projects are compared only when both are known; a file without a project_id is accepted. A
  // file for demo-1 in a run set up for demo-2 stops here.
  if (!fileProject.empty() && !project.empty() && fileProject != project) {
    return Action::failed(fmt::format("client secret file is for project {}, not {}",
                                      quote(fileProject), quote(project)),
                          true);
  }
  // A null validator means the round trip is skipped. The validator receives the client ID but not
  // the secret.
  if (env.validator != nullptr) {
    if (auto valid = env.validator->validate(context, clientId); !valid) {
      return Action::failed(fmt::format("OAuth round-trip failed: {}", valid.error().message()),
                            true);
    }
  }
  // redactSecrets looks for the exact key client_secret, so under another name the secret would
  // show in emitted step output.
  return Action::done({{"client_id", clientId}, {"client_secret", secret}});
}

}  // namespace

// The whole string has to match: digits, a hyphen, 32 lower-case letters or digits, then the fixed
// domain. A stray space or newline at either end makes it fail.
bool isGoogleClientID(std::string_view clientId) {
  return RE2::FullMatch(clientId, clientIDPattern());
}

// Lists the steps in the order their data needs: project before the steps that read its ID,
// client_create before client_file. The IDs account and project are also the keys that
// chosenAccount and priorProject look up, so renaming one here means changing it there.
Steps googleSteps(const Machine& machine) {
  Steps steps;
  auto add = [&steps](const char* id, FunctionStep::Fn fn) {
    steps.push_back(std::make_unique<FunctionStep>(id, std::move(fn)));
  };
  add("account",
      [](const ContextPtr& c, const State&, const Env& e) { return gcloudAccountStep(c, e); });
  // Holds a reference, as client_file does below, so the Machine has to outlive the returned
  // steps.
  add("project", [&machine](const ContextPtr& c, const State&, const Env& e) {
    return projectStep(c, e, machine);
  });
  // This function and consentScreenStep already have the signature of FunctionStep::Fn; the others
  // are wrapped to drop unused parameters, add the machine or turn an Action into a Result.
  add("enable_apis", enableApisStep);
  add("consent_screen", consentScreenStep);
  add("scopes", [](const ContextPtr&, const State& s, const Env&) -> Result<Action> {
    return scopesStep(s);
  });
  add("test_user", [](const ContextPtr&, const State& s, const Env& e) -> Result<Action> {
    return testUserStep(s, e);
  });
  add("client_create", [](const ContextPtr&, const State& s, const Env& e) -> Result<Action> {
    return clientCreateStep(s, e);
  });
  add("client_file", [&machine](const ContextPtr& c, const State& s, const Env& e) {
    return clientFileStep(c, s, e, machine);
  });
  return steps;
}

// Runs no gcloud command: it confirms the reuse, has the new account added as a test user and
// records the known client. The lambdas copy the client, secret included, so the steps don't
// depend on the caller's object staying alive.
Steps googleReuseSteps(const ReusedClient& client) {
  Steps steps;
  steps.push_back(std::make_unique<FunctionStep>(
      "reuse_confirm", [client](const ContextPtr&, const State&, const Env& env) -> Result<Action> {
        const std::string answer = env.input("reuse_confirm");
        // Only these exact lower-case answers count. No, YES and an empty answer all lead to the
        // question being asked again.
        if (answer == "yes" || answer == "true" || answer == "y") {
          return Action::done({{"project_id", client.projectId}});
        }
        return Action::awaitingInput(
            "",
            fmt::format("Reuse existing project {} and OAuth client {}? Pass --reuse-confirm=yes "
                        "to reuse them, or run without --reuse to set up a fresh project.",
                        client.projectId, client.clientId),
            {"reuse_confirm"});
      }));
  steps.push_back(std::make_unique<FunctionStep>(
      "add_test_user", [client](const ContextPtr&, const State&, const Env& env) -> Result<Action> {
        std::string account = env.input("account");
        // The account is used only in the instruction text, so a missing one is replaced by a hint
        // and doesn't stop the flow.
        if (account.empty()) account = "<email-for-this-label>";
        return Action::awaitingHuman(
            consolePage("/auth/audience", client.projectId),
            fmt::format("Open the URL, scroll to Test users, click + ADD USERS, add: {}. SAVE. "
                        "(Re-run with --resume after saving.)",
                        account));
      }));
  steps.push_back(std::make_unique<FunctionStep>(
      "save_reuse", [client](const ContextPtr&, const State&, const Env&) -> Result<Action> {
        // Uses the same keys as the full flow but records them under one step, where the full flow
        // splits them between project and client_file.
        return Action::done({{"project_id", client.projectId},
                             {"client_id", client.clientId},
                             {"client_secret", client.clientSecret}});
      }));
  return steps;
}

}  // namespace eqo::setup
