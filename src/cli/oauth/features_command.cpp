/*
 * Shows, for one handle, which scope aliases are granted, disabled and available, after changing
 * the disabled list if an option asks for it. runFeatures finds the path of that list and hands
 * over to showFeatures, which checks the handle and then loads, changes and saves the list while
 * holding a file lock. After the lock is released it reads the handle's stored record, and
 * featureRows combines the record's scopes with the disabled list into rows for JSON or a table.
 * The record itself is read and not written, so disabling an alias leaves the stored token as it
 * was.
 */
#include "cli/oauth/features_command.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "features/features.hpp"
#include "provider/scope_aliases.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

// Returns null for a provider without an alias table. The pointer refers to the table behind the
// accessor's reference, so callers must not free it and have to copy it before sorting.
const provider::AliasTable* aliasTableOf(const std::string& provider) {
  if (provider == "google") return &provider::googleScopeAliases();
  if (provider == "ms") return &provider::microsoftScopeAliases();
  return nullptr;
}

bool hasAlias(const provider::AliasTable& table, const std::string& alias) {
  return std::any_of(table.begin(), table.end(),
                     [&](const auto& entry) { return entry.first == alias; });
}

struct FeatureRow {
  std::string alias;
  bool granted = false;
  bool disabled = false;
  bool available = false;
};

// Builds one row per alias, sorted by alias. An alias may stand for several scopes separated by
// spaces, and one match is enough: with the value "a b" and only "b" granted, the row has granted
// = true. It is available when it is also missing from the disabled list.
std::vector<FeatureRow> featureRows(const provider::AliasTable& table,
                                    const std::vector<std::string>& grantedScopes,
                                    const std::vector<std::string>& disabled) {
  // The table is passed as const and shared by its users, so a copy is sorted.
  provider::AliasTable sorted = table;
  std::sort(sorted.begin(), sorted.end());
  std::vector<FeatureRow> rows;
  for (const auto& [alias, value] : sorted) {
    FeatureRow row{alias};
    for (const auto& scope : provider::splitWords(value)) {
      if (std::find(grantedScopes.begin(), grantedScopes.end(), scope) != grantedScopes.end()) {
        row.granted = true;
      }
    }
    row.disabled = std::find(disabled.begin(), disabled.end(), alias) != disabled.end();
    row.available = row.granted && !row.disabled;
    rows.push_back(row);
  }
  return rows;
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

// Decides both whether showFeatures takes the lock and, through applyChanges, whether it saves.
// Keeping one test for both means that no save can happen without the lock; a new modifying option
// has to be added here too.
bool changesRequested(const FeaturesOptions& options) {
  return !options.disable.empty() || !options.enable.empty() || options.reset;
}

// Applies --disable, --enable and --reset in that order; true when any was given.
Result<bool> applyChanges(features::State& state, const provider::AliasTable& table,
                          const Handle& handle, const FeaturesOptions& options) {
  // Both aliases are checked before the state is touched, so a valid --disable next to an unknown
  // --enable changes nothing.
  for (const std::string* alias : {&options.disable, &options.enable}) {
    if (!alias->empty() && !hasAlias(table, *alias)) {
      return fail(userErr("unknown alias {} for provider {}. Run: eqo scopes {}", quote(*alias),
                          quote(handle.provider), handle.provider));
    }
  }
  const std::string key = handle.str();
  if (!options.disable.empty()) state.disable(key, options.disable);
  if (!options.enable.empty()) state.enable(key, options.enable);
  if (options.reset) state.reset(key);
  return changesRequested(options);
}

// The command's work once the switched-off lists have been located.
Result<> showFeatures(const ContextPtr& context, const FeaturesDeps& deps,
                      const std::string& featuresPath, const std::string& handleText,
                      const FeaturesOptions& options) {
  auto& providers = deps.providers;
  auto& store = deps.store;
  auto& io = deps.io;
  auto handle = parseHandle(handleText);
  if (!handle) return fail(userErr("{}", handle.error().message()));
  if (auto valid = provider::validateProvider(handle->provider, handle->label, &providers);
      !valid) {
    return fail(userErr("{}", valid.error().message()));
  }
  const provider::AliasTable* table = aliasTableOf(handle->provider);
  if (table == nullptr) return fail(userErr("unknown provider {}", quote(handle->provider)));

  // The lock has to be taken before the load and held until after the save. Otherwise two runs
  // could load the same list, and the later save would drop the change of the earlier one. A plain
  // listing takes no lock. On an early return the optional's destructor destroys the lock.
  std::optional<FileLock> lock;
  if (changesRequested(options)) {
    auto locked = features::lockForUpdate(context, featuresPath);
    if (!locked) return fail(netErr("features: save: {}", locked.error().message()));
    lock.emplace(std::move(*locked));
  }
  auto state = features::load(featuresPath);
  if (!state) return fail(netErr("features: load: {}", state.error().message()));
  auto changed = applyChanges(*state, *table, *handle, options);
  if (!changed) return fail(changed.error());
  // True whenever an option was given, even if the list ends up the same, so disabling an already
  // disabled alias still saves.
  if (*changed) {
    if (auto saved = features::save(*state, featuresPath); !saved) {
      return fail(netErr("features: save: {}", saved.error().message()));
    }
  }
  // Released here because the rest works on the state in memory and needs no exclusive access to
  // the list.
  lock.reset();

  // A handle without a record is not an error: granted stays empty, and each row shows granted and
  // available as false. Changes to the list have already been saved by then, so aliases can be
  // disabled before the first login.
  auto record = store.get(context, handle->str());
  std::vector<std::string> granted = record ? record->scopes : std::vector<std::string>{};
  auto rows = featureRows(*table, granted, state->disabledFor(handle->str()));

  if (options.json) {
    Json list = Json::array();
    for (const auto& row : rows) {
      list.push_back(Json{{"alias", row.alias},
                          {"granted", row.granted},
                          {"disabled", row.disabled},
                          {"available", row.available}});
    }
    writeJSON(io.out, list);
    return {};
  }
  // Goes to the error stream to keep the table on the output stream unmixed. The JSON branch has
  // returned by now and gives no such hint.
  if (!record) {
    io.err << "no stored token for " << handle->str()
           << "; `granted` columns will be false. Run: eqo login " << handle->str() << "\n";
  }
  std::vector<std::vector<std::string>> tableRows{{"ALIAS", "GRANTED", "DISABLED", "AVAILABLE"}};
  for (const auto& row : rows) {
    tableRows.push_back({row.alias, flag(row.granted), flag(row.disabled), flag(row.available)});
  }
  io.out << renderTable(tableRows);
  return {};
}

}  // namespace

Result<> runFeatures(const ContextPtr& context, const FeaturesDeps& deps,
                     const FeaturesOptions& options, const std::vector<std::string>& args) {
  auto path = features::path(deps.env);
  if (!path) return fail(netErr("features: load: {}", path.error().message()));
  return showFeatures(context, deps, *path, args.at(0), options);
}

void addFeaturesCommand(CommandTree& tree, FeaturesDeps deps) {
  // The parser writes into these fields after this function has returned. The callback's copy of
  // the shared pointer keeps them alive until the command runs.
  auto options = std::make_shared<FeaturesOptions>();
  CLI::App& command = tree.add(tree.root(), "features <handle>",
                               "Show or modify the per-handle feature disable list.", exactArgs(1),
                               [deps, options](const ContextPtr& context, const Invocation& call) {
                                 return runFeatures(context, deps, *options, call.args);
                               });
  command.add_flag("--json", options->json, "emit JSON listing");
  command.add_option("--disable", options->disable, "add <alias> to this handle's disabled set")
      ->type_name("SCOPE");
  command.add_option("--enable", options->enable, "remove <alias> from this handle's disabled set")
      ->type_name("SCOPE");
  command.add_flag("--reset", options->reset, "clear all disabled aliases for this handle");
  tree.setExamples(command,
                   "  eqo features google:work\n"
                   "  eqo features google:work --disable drive\n"
                   "  eqo features google:work --enable drive --json\n"
                   "  eqo features google:work --reset\n");
}

}  // namespace eqo::cli
