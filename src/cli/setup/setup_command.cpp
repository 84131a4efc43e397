#include "cli/setup/setup_command.hpp"

#include <cctype>
#include <memory>

#include "cli/shell/command_error.hpp"
#include "config/config.hpp"
#include "config/handle.hpp"
#include "config/update_lock.hpp"

#include "setup/driver.hpp"
#include "setup/names.hpp"
#include "setup/path_tools.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::cli {
namespace {

struct SetupOptions {
  bool json = false;
  bool resume = false;
  bool status = false;
  bool resetState = false;
  std::string step;
  std::string label;
  std::string account;
  std::string projectId;
  std::string clientSecretFile;
  std::string appId;
  std::string reuseConfirm;
  std::string reuse;
  bool reset = false;
  bool reconfigure = false;

  bool stepPath() const {
    return json || resume || status || resetState || !step.empty() || !label.empty();
  }
};

// What a setup invocation works with, kept alive by the commands.
struct SetupContext {
  SetupDeps deps;
  SetupOptions options;
  setup::StateFiles files;
  setup::SystemMachine machine;
  setup::PathTools tools;

  explicit SetupContext(SetupDeps d)
      : deps(d), files(deps.env, deps.clock), machine(deps.env), tools(deps.runner) {}
};

void addOptions(CLI::App& app, SetupOptions& o) {
  app.add_flag("--json", o.json, "emit NDJSON events; suspend at human hand-off");
  app.add_flag("--resume", o.resume, "resume from saved setup state");
  app.add_flag("--status", o.status, "print setup state for this account and exit");
  app.add_flag("--reset-state", o.resetState, "delete setup state for this account and exit");
  app.add_option("--step", o.step,
                 "run only this step (e.g. account, project, enable_apis, consent_screen, scopes, "
                 "test_user, client_create, client_file). State persists; subsequent invocations "
                 "advance.")
      ->type_name("STEP");
  app.add_option("--label", o.label,
                 "label of the handle to configure (provider:<label>); derived from --account "
                 "when absent")
      ->type_name("LABEL");
  // An empty value (--account=) must reach the check that explains it, and
  // must not take the next argument as the address.
  app.add_option("--account", o.account, "gcloud/az account email to use")
      ->expected(0, 1)
      ->default_str("")
      ->type_name("EMAIL");
  app.add_option("--project-id", o.projectId, "GCP project_id (existing or to create)")
      ->type_name("ID");
  app.add_option("--client-secret-file", o.clientSecretFile,
                 "path to downloaded Google OAuth client_secret JSON")
      ->type_name("FILE");
  app.add_option("--app-id", o.appId, "existing Azure AD application (client) ID")->type_name("ID");
  app.add_option("--reuse-confirm", o.reuseConfirm, "yes to confirm reusing the existing project")
      ->type_name("yes");
  app.add_option("--reuse", o.reuse,
                 "google only: reuse the project and OAuth client configured under this label")
      ->type_name("LABEL");
  app.add_flag("--reset", o.reset, "delete config.yaml (after confirmation) before setup");
  app.add_flag("--reconfigure", o.reconfigure, "accepted for compatibility; has no effect");
}

std::map<std::string, std::string> inputsOf(const SetupOptions& o) {
  std::map<std::string, std::string> inputs;
  auto put = [&inputs](const char* key, const std::string& value) {
    if (!value.empty()) inputs[key] = value;
  };
  put("account", o.account);
  put("project_id", o.projectId);
  put("client_secret_file", o.clientSecretFile);
  put("app_id", o.appId);
  put("reuse_confirm", o.reuseConfirm);
  return inputs;
}

Result<std::string> labelOf(const std::string& provider, const SetupOptions& o) {
  if (!o.label.empty()) {
    if (!parseHandle(provider + ":" + o.label)) {
      return fail(
          userErr("invalid --label {}: a label holds only letters, digits, '.', '_' and '-'",
                  quote(o.label)));
    }
    return o.label;
  }
  if (o.account.empty())
    return fail(userErr("supply --account=<email> (handle key is derived from it)"));
  return setup::labelFromAccount(o.account);
}

Result<> printStatus(SetupContext& s, const std::string& provider, const std::string& label) {
  auto loaded = s.files.load(provider, label);
  if (!loaded) {
    if (loaded.error().is(setup::kErrNoState)) {
      s.deps.io.out << "no state for this provider:label\n";
      return {};
    }
    return fail(netErr("{}", loaded.error().message()));
  }
  auto path = s.files.path(provider, label);
  s.deps.io.out << setup::statusReport(*loaded, path.value_or(""));
  return {};
}

Result<> runStepPath(const ContextPtr& context, SetupContext& s, const std::string& provider) {
  const SetupOptions& o = s.options;
  setup::Request request;
  request.provider = provider;
  request.label = EQO_TRY(labelOf(provider, o));
  request.explicitLabel = !o.label.empty();
  if (o.status) return printStatus(s, provider, request.label);
  if (o.resetState) {
    if (auto reset = s.files.reset(provider, request.label); !reset) {
      return fail(netErr("reset state: {}", reset.error().message()));
    }
    s.deps.io.out << "state file removed\n";
    return {};
  }
  request.json = o.json;
  request.resume = o.resume;
  request.onlyStep = o.step;
  request.reuseLabel = provider == "google" ? o.reuse : "";
  request.inputs = inputsOf(o);

  setup::DriverDeps deps{s.files,           s.tools,       s.machine,
                         s.deps.configPath, s.deps.io.out, s.deps.io.err};
  auto outcome = setup::runSteps(context, request, deps);
  if (outcome) return {};
  if (outcome.error().is(setup::kErrStorage)) {
    return fail(netErr("{}", outcome.error().message()));
  }
  return fail(userErr("{}", outcome.error().message()));
}

// The retired interactive path: an optional wipe of the configuration, then
// a pointer to the step path.
Result<> runRetired(const ContextPtr& context, SetupContext& s) {
  Streams& io = s.deps.io;
  auto config = config::load(s.deps.configPath);
  if (!config && !config.error().is(config::kErrNotConfigured)) {
    return fail(userErr("{}", config.error().message()));
  }
  if (s.options.reset) {
    io.out << "Delete existing config.yaml and start fresh? [y/N]: ";
    io.out.flush();
    std::string answer;
    if (!std::getline(io.in, answer)) return fail(userErr("aborted"));
    std::string lowered(trimSpace(answer));
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != "y" && lowered != "yes") return fail(userErr("aborted"));
    auto lock = config::lockForUpdate(context, s.deps.configPath);
    if (!lock) return fail(userErr("reset: {}", lock.error().message()));
    if (auto saved = config::save(config::Config{}, s.deps.configPath); !saved) {
      return fail(userErr("reset: {}", saved.error().message()));
    }
  }
  return fail(
      userErr("interactive setup is deprecated; use the JSON path: eqo setup <provider> --json "
              "--account=<email>"));
}

}  // namespace

void addSetupCommand(CommandTree& tree, SetupDeps deps) {
  auto s = std::make_shared<SetupContext>(deps);
  CLI::App& setup =
      tree.add(tree.root(), "setup", "Configure OAuth clients for Google and Microsoft", noArgs(),
               [s](const ContextPtr& context, const Invocation&) -> Result<> {
                 if (s->options.stepPath()) {
                   return fail(
                       userErr("--json/--resume/--status require a subcommand: eqo setup "
                               "google|ms"));
                 }
                 return runRetired(context, *s);
               });
  addOptions(setup, s->options);

  CLI::App& google = tree.add(setup, "google", "Configure Google OAuth client", noArgs(),
                              [s](const ContextPtr& context, const Invocation&) -> Result<> {
                                if (!s->options.stepPath()) return runRetired(context, *s);
                                return runStepPath(context, *s, "google");
                              });
  addOptions(google, s->options);
  tree.setExamples(google,
                   "  # step by step for a driver; resume with the command of the last event\n"
                   "  eqo setup google --json --account=me@example.com\n"
                   "  eqo setup google --json --account=me@example.com --resume\n"
                   "  eqo setup google --status --account=me@example.com\n");

  CLI::App& ms = tree.add(setup, "ms", "Configure Microsoft OAuth client", noArgs(),
                          [s](const ContextPtr& context, const Invocation&) -> Result<> {
                            if (!s->options.stepPath()) return runRetired(context, *s);
                            return runStepPath(context, *s, "ms");
                          });
  ms.alias("microsoft");
  addOptions(ms, s->options);
  tree.setExamples(ms,
                   "  eqo setup ms --json --account=me@corp.example\n"
                   "  eqo setup ms --json --account=me@corp.example --resume\n");
}

}  // namespace eqo::cli
