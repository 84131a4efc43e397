/*
 * Lists the scope aliases of one provider, sorted by name, as a plain table or as JSON. The
 * provider must be in the registry and also have an alias table here; the registry's object
 * supplies the default scopes that the JSON form marks.
 */
#include "cli/oauth/scopes_command.hpp"

#include <algorithm>
#include <memory>

#include "cli/core/command_error.hpp"
#include "provider/scope_aliases.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

// Separates items with spaces: {"google", "ms"} becomes "[google ms]", and an empty list "[]".
std::string bracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace

Result<> runScopes(const ContextPtr&, const ScopesDeps& deps, const ScopesOptions& options,
                   const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  auto found = deps.providers.get(name);
  if (!found) {
    return fail(userErr("unknown provider {}. Known providers: {}", quote(name),
                        bracketList(deps.providers.names())));
  }
  // Stays null for a registered provider without an alias table, which is then refused like an
  // unknown one.
  const provider::AliasTable* table = nullptr;
  if (name == "google") table = &provider::googleScopeAliases();
  if (name == "ms") table = &provider::microsoftScopeAliases();
  if (table == nullptr) return fail(userErr("unknown provider {}", quote(name)));

  provider::AliasTable sorted = *table;
  std::sort(sorted.begin(), sorted.end());
  // The text form has no header row and leaves out the defaults.
  if (!options.json) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [alias, value] : sorted) rows.push_back({alias, value});
    deps.io.out << renderTable(rows);
    return {};
  }
  const auto defaults = (*found)->defaultScopes();
  Json list = Json::array();
  for (const auto& [alias, value] : sorted) {
    auto scopes = provider::splitWords(value);
    // One default scope is enough: with the value "a b" and defaults {"b"}, the alias is marked as
    // default.
    bool isDefault = std::any_of(scopes.begin(), scopes.end(), [&](const std::string& scope) {
      return std::find(defaults.begin(), defaults.end(), scope) != defaults.end();
    });
    list.push_back(Json{{"alias", alias}, {"scopes", scopes}, {"default", isDefault}});
  }
  writeJSON(deps.io.out, list);
  return {};
}

void addScopesCommand(CommandTree& tree, ScopesDeps deps) {
  // The callback's copy keeps the options alive for the parser, which writes to them later.
  auto options = std::make_shared<ScopesOptions>();
  CLI::App& command =
      tree.add(tree.root(), "scopes <provider>", "List scope aliases for a provider.", exactArgs(1),
               [deps, options](const ContextPtr& context, const Invocation& inv) {
                 return runScopes(context, deps, *options, inv.args);
               });
  command.add_flag("--json", options->json, "emit machine-readable JSON listing of scope aliases");
  tree.setExamples(command, "  eqo scopes google\n  eqo scopes ms --json\n");
}

}  // namespace eqo::cli
