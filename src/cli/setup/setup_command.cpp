#include "cli/setup/setup_command.hpp"

#include <cctype>
#include <memory>
#include <utility>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "config/config.hpp"
#include "setup/config_reset.hpp"
#include "setup/driver.hpp"
#include "setup/names.hpp"
#include "setup/path_tools.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::cli {
namespace {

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

// Leaves out empty values, so a missing key means that the user gave nothing, and `--account=`
// counts as no account.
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
    // Parsing the whole handle, not the label alone, holds a typed label to the same rules as a
    // handle.
    if (!parseHandle(provider + ":" + o.label)) {
      return fail(
          userErr("invalid --label {}: a label holds only letters, digits, '.', '_' and '-'",
                  quote(o.label)));
    }
    return o.label;
  }
  // An explicit label wins, and the account is needed only without one. This holds for `--status`
  // and `--reset-state` too, as runStepPath asks for the label first.
  if (o.account.empty())
    return fail(userErr("supply --account=<email> (handle key is derived from it)"));
  return setup::labelFromAccount(o.account);
}

Result<> printStatus(const setup::StateFiles& files, Streams& io, const std::string& provider,
                     const std::string& label) {
  auto loaded = files.load(provider, label);
  if (!loaded) {
    if (loaded.error().is(setup::kErrNoState)) {
      io.out << "no state for this provider:label\n";
      return {};
    }
    return fail(netErr("{}", loaded.error().message()));
  }
  auto path = files.path(provider, label);
  io.out << setup::statusReport(*loaded, path.value_or(""));
  return {};
}

Result<> runStepPath(const ContextPtr& context, const SetupDeps& deps, const SetupOptions& o,
                     const std::string& provider) {
  setup::StateFiles files(deps.env, deps.clock);
  setup::Request request;
  request.provider = provider;
  request.label = EQO_TRY(labelOf(provider, o));
  request.explicitLabel = !o.label.empty();
  if (o.status) return printStatus(files, deps.io, provider, request.label);
  if (o.resetState) {
    if (auto reset = files.reset(provider, request.label); !reset) {
      return fail(netErr("reset state: {}", reset.error().message()));
    }
    deps.io.out << "state file removed\n";
    return {};
  }
  request.json = o.json;
  request.resume = o.resume;
  request.onlyStep = o.step;
  request.reuseLabel = provider == "google" ? o.reuse : "";
  request.inputs = inputsOf(o);

  setup::SystemMachine machine(deps.env);
  setup::PathTools tools(deps.runner);
  setup::DriverDeps driver{files, tools, machine, deps.configPath, deps.io.out, deps.io.err};
  auto outcome = setup::runSteps(context, request, driver);
  if (outcome) return {};
  if (outcome.error().is(setup::kErrStorage)) {
    return fail(netErr("{}", outcome.error().message()));
  }
  return fail(userErr("{}", outcome.error().message()));
}

// Asks before the configuration is wiped; only "y" or "yes" (in any case)
// goes on.
Result<> confirmReset(Streams& io) {
  io.out << "Delete existing config.yaml and start fresh? [y/N]: ";
  io.out.flush();
  std::string answer;
  if (!std::getline(io.in, answer)) return fail(userErr("aborted"));
  std::string lowered(trimSpace(answer));
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered != "y" && lowered != "yes") return fail(userErr("aborted"));
  return {};
}

// The retired interactive path: an optional wipe of the configuration, then
// a pointer to the step path.
Result<> runRetired(const ContextPtr& context, const SetupDeps& deps, const SetupOptions& o) {
  auto config = config::load(deps.configPath);
  if (!config && !config.error().is(config::kErrNotConfigured)) {
    return fail(userErr("{}", config.error().message()));
  }
  if (o.reset) {
    EQO_TRY(confirmReset(deps.io));
    if (auto cleared = setup::clearConfiguration(context, deps.configPath); !cleared) {
      return fail(userErr("reset: {}", cleared.error().message()));
    }
  }
  return fail(
      userErr("interactive setup is deprecated; use the JSON path: eqo setup <provider> --json "
              "--account=<email>"));
}

Result<> runProviderSetup(const ContextPtr& context, const SetupDeps& deps,
                          const SetupOptions& options, const std::string& provider) {
  if (!options.stepPath()) return runRetired(context, deps, options);
  return runStepPath(context, deps, options, provider);
}

}  // namespace

Result<> runSetup(const ContextPtr& context, const SetupDeps& deps, const SetupOptions& options,
                  const std::vector<std::string>&) {
  if (options.stepPath()) {
    return fail(userErr("--json/--resume/--status require a subcommand: eqo setup google|ms"));
  }
  return runRetired(context, deps, options);
}

Result<> runSetupGoogle(const ContextPtr& context, const SetupDeps& deps,
                        const SetupOptions& options, const std::vector<std::string>&) {
  return runProviderSetup(context, deps, options, "google");
}

Result<> runSetupMicrosoft(const ContextPtr& context, const SetupDeps& deps,
                           const SetupOptions& options, const std::vector<std::string>&) {
  return runProviderSetup(context, deps, options, "ms");
}

// The command and its subcommands share one set of flags, so a flag given
// before the subcommand's name counts as well.
void addSetupCommand(CommandTree& tree, SetupDeps deps) {
  auto options = std::make_shared<SetupOptions>();
  auto shared = std::make_shared<SetupDeps>(std::move(deps));
  auto calling = [options, shared](auto run) {
    return [options, shared, run](const ContextPtr& context, const Invocation& call) {
      return run(context, *shared, *options, call.args);
    };
  };
  CLI::App& setup =
      tree.add(tree.root(), "setup", "Configure OAuth clients for Google and Microsoft", noArgs(),
               calling(runSetup));
  addOptions(setup, *options);

  CLI::App& google =
      tree.add(setup, "google", "Configure Google OAuth client", noArgs(), calling(runSetupGoogle));
  addOptions(google, *options);
  tree.setExamples(google,
                   "  # step by step for a driver; resume with the command of the last event\n"
                   "  eqo setup google --json --account=me@example.com\n"
                   "  eqo setup google --json --account=me@example.com --resume\n"
                   "  eqo setup google --status --account=me@example.com\n");

  CLI::App& ms = tree.add(setup, "ms", "Configure Microsoft OAuth client", noArgs(),
                          calling(runSetupMicrosoft));
  ms.alias("microsoft");
  addOptions(ms, *options);
  tree.setExamples(ms,
                   "  eqo setup ms --json --account=me@corp.example\n"
                   "  eqo setup ms --json --account=me@corp.example --resume\n");
}

}  // namespace eqo::cli
