#include "setup/driver.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/update_lock.hpp"
#include "setup/google_steps.hpp"
#include "setup/microsoft_steps.hpp"
#include "setup/runner.hpp"

namespace eqo::setup {
namespace {

Error storage(Error e) {
  return std::move(e).mark(kErrStorage);
}

// Works from a list of allowed characters, so whatever is not listed, including non-ASCII bytes,
// leads to quoting. An empty word is refused because it would vanish from the command line if left
// unquoted.
bool shellSafe(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

std::string shellWord(std::string_view word) {
  if (shellSafe(word)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting opened again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The state to continue from: the saved one when resuming or running one
// step, else a fresh one.
Result<State> obtainState(const Request& request, const StateFiles& files) {
  // The saved state is loaded even when a fresh one will be used, so a load failure other than
  // kErrNoState stops the run in both cases.
  auto loaded = files.load(request.provider, request.label);
  if (!loaded) {
    if (loaded.error().is(kErrNoState)) return files.fresh(request.provider, request.label);
    return fail(storage(Error::wrap("load state", loaded.error())));
  }
  if (request.resume || !request.onlyStep.empty()) return std::move(*loaded);
  return files.fresh(request.provider, request.label);
}

void mergeInputs(State& state, const Request& request) {
  // The order decides who wins: with a step output project_id=p1 and a request input
  // project_id=p2, the result is p2. Empty outputs are skipped so that they do not blank an
  // existing input.
  for (const auto& [id, entry] : state.steps) {
    for (const auto& [key, value] : entry.output) {
      if (!value.empty()) state.inputs[key] = value;
    }
  }
  for (const auto& [key, value] : request.inputs) state.inputs[key] = value;
}

Result<Steps> chooseSteps(const Request& request, const DriverDeps& deps) {
  if (request.provider == "ms") return microsoftSteps(deps.machine);
  if (request.reuseLabel.empty()) return googleSteps(deps.machine);
  auto config = config::load(deps.configPath);
  std::optional<config::ProviderConfig> entry;
  if (config) entry = config->getProvider("google", request.reuseLabel);
  // A configuration that fails to load leaves the entry empty, so it gives the same error as a
  // missing label.
  if (!entry || entry->projectId.empty() || entry->clientId.empty()) {
    return failf("--reuse={}: no existing google config under that label", request.reuseLabel);
  }
  // Reuse needs the secret as well; an entry lacking just that goes through the full Google steps.
  if (entry->clientSecret.empty()) return googleSteps(deps.machine);
  return googleReuseSteps({entry->projectId, entry->clientId, entry->clientSecret});
}

}  // namespace

std::string buildResumeCmd(const Request& request) {
  std::vector<std::string> words{"eqo", "setup", request.provider, "--resume"};
  if (request.json) words.push_back("--json");
  if (auto it = request.inputs.find("account"); it != request.inputs.end()) {
    words.push_back(shellWord("--account=" + it->second));
  }
  if (!request.reuseLabel.empty()) words.push_back(shellWord("--reuse=" + request.reuseLabel));
  // A label derived from the account is left out, as the account on the command line leads to it
  // again.
  if (request.explicitLabel) words.push_back(shellWord("--label=" + request.label));
  return fmt::format("{}", fmt::join(words, " "));
}

std::string statusReport(const State& state, const std::string& path) {
  std::string started = formatRFC3339Seconds(state.startedAt);
  std::string out = fmt::format("state file: {}\nstarted: {}\n", path, started);
  for (const auto& [id, entry] : state.steps) {
    out += fmt::format("  {}: {}", id, entry.status);
    if (!entry.url.empty()) out += fmt::format("  url={}", entry.url);
    if (!entry.reason.empty()) out += fmt::format("  reason={}", entry.reason);
    out += "\n";
  }
  return out;
}

Result<> persistFinalConfig(const ContextPtr& context, const std::string& provider,
                            const std::string& label, const State& state,
                            const std::string& configPath) {
  config::ProviderConfig client;
  std::string appId;
  // A later client_id replaces an earlier one, whereas the first non-empty app_id is kept and
  // serves only as a fallback. With app_id A1, then B2, and no client_id, the client ID becomes
  // A1.
  for (const auto& [id, entry] : state.steps) {
    for (const auto& [key, value] : entry.output) {
      if (key == "client_id") client.clientId = value;
      if (key == "app_id" && appId.empty()) appId = value;
      if (key == "client_secret") client.clientSecret = value;
      if (key == "project_id") client.projectId = value;
      if (key == "tenant") client.tenant = value;
    }
  }
  if (client.clientId.empty()) client.clientId = appId;
  if (client.clientId.empty()) {
    return fail(Error("no client_id in completed state \xE2\x80\x94 setup incomplete"));
  }
  // The lock is taken before loading and held through the save; otherwise another process could
  // write in between and have its change overwritten.
  auto lock = EQO_TRY(config::lockForUpdate(context, configPath));
  auto loaded = config::load(configPath);
  // A configuration that does not exist yet starts out empty. Any other load error stops here,
  // since saving would replace contents that were never read.
  if (!loaded && !loaded.error().is(config::kErrNotConfigured)) return fail(loaded.error());
  config::Config config = loaded ? std::move(*loaded) : config::Config{};
  // Setup calls this provider "ms", but the configuration entry is set under "microsoft".
  config.setProvider(provider == "ms" ? "microsoft" : provider, label, std::move(client));
  return config::save(config, configPath);
}

Result<> runSteps(const ContextPtr& context, const Request& request, const DriverDeps& deps) {
  State state = EQO_TRY(obtainState(request, deps.files));
  mergeInputs(state, request);
  Steps steps = EQO_TRY(chooseSteps(request, deps));

  JSONEmitter json(deps.out);
  InteractiveEmitter text(deps.out);
  Emitter& emitter = request.json ? static_cast<Emitter&>(json) : text;

  Env env;
  env.tools = &deps.tools;
  env.out = &deps.out;
  env.err = &deps.err;
  env.resumeCmd = buildResumeCmd(request);
  env.provider = request.provider;
  env.label = request.label;
  env.inputs = &state.inputs;
  env.reuse = !request.reuseLabel.empty();

  Runner runner(steps, emitter, deps.files);
  runner.setOnlyStep(request.onlyStep);
  // The client must be in the configuration before a driver is told the
  // setup completed.
  runner.setFinish([&](const State& done, const TextMap&) -> Result<> {
    auto saved =
        persistFinalConfig(context, request.provider, request.label, done, deps.configPath);
    if (saved) return {};
    Error failure = storage(Error::wrap("persist config", saved.error()));
    emitter.stepFailed(kPersistStep, failure.message(), false);
    return fail(std::move(failure));
  });

  auto outcome = runner.run(context, state, env);
  if (!outcome) {
    if (outcome.error().is(kErrSuspended)) return {};
    return outcome;
  }
  if (request.onlyStep.empty()) (void)deps.files.reset(request.provider, request.label);
  return {};
}

}  // namespace eqo::setup
