#include "cli/oauth/scopes_command.hpp"

#include <algorithm>
#include <memory>

#include "cli/shell/command_error.hpp"
#include "provider/scope_aliases.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

std::string bracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace

Result<> runScopes(provider::Registry& providers, Streams& io, const std::string& name, bool json) {
  auto found = providers.get(name);
  if (!found) {
    return fail(userErr("unknown provider {}. Known providers: {}", quote(name),
                        bracketList(providers.names())));
  }
  const provider::AliasTable* table = nullptr;
  if (name == "google") table = &provider::googleScopeAliases();
  if (name == "ms") table = &provider::microsoftScopeAliases();
  if (table == nullptr) return fail(userErr("unknown provider {}", quote(name)));

  provider::AliasTable sorted = *table;
  std::sort(sorted.begin(), sorted.end());
  if (!json) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [alias, value] : sorted) rows.push_back({alias, value});
    io.out << renderTable(rows);
    return {};
  }
  const auto defaults = (*found)->defaultScopes();
  Json list = Json::array();
  for (const auto& [alias, value] : sorted) {
    auto scopes = provider::splitWords(value);
    bool isDefault = std::any_of(scopes.begin(), scopes.end(), [&](const std::string& scope) {
      return std::find(defaults.begin(), defaults.end(), scope) != defaults.end();
    });
    list.push_back(Json{{"alias", alias}, {"scopes", scopes}, {"default", isDefault}});
  }
  writeJSON(io.out, list);
  return {};
}

void addScopesCommand(CommandTree& tree, provider::Registry& providers, Streams& io) {
  auto json = std::make_shared<bool>(false);
  CLI::App& command =
      tree.add(tree.root(), "scopes <provider>", "List scope aliases for a provider.", exactArgs(1),
               [&providers, &io, json](const ContextPtr&, const Invocation& inv) {
                 return runScopes(providers, io, inv.args[0], *json);
               });
  command.add_flag("--json", *json, "emit machine-readable JSON listing of scope aliases");
  tree.setExamples(command, "  eqo scopes google\n  eqo scopes ms --json\n");
}

}  // namespace eqo::cli
