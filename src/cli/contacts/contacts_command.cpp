#include "cli/contacts/contacts_command.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "cli/contacts/cli_accounts.hpp"
#include "cli/find/find_command.hpp"
#include "cli/shell/command_error.hpp"
#include "cli/shell/status_line.hpp"
#include "contacts/cache.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

constexpr std::size_t kShownMatches = 10;

Result<> runRefresh(const ContextPtr& context, Shared& shared) {
  CliAccounts accounts(shared);
  auto deps = contactRebuildDeps(shared, accounts);
  if (!deps) return fail(userErr("eqo contacts: {}", deps.error().message()));
  std::optional<StatusLine> status;
  if (shared.io.errIsTerminal) deps->progress = &status.emplace(shared.io.err, "refreshing");
  auto saved = contacts::rebuildContacts(context, *deps, shared.io.err);
  if (!saved) return fail(userErr("eqo contacts: save: {}", saved.error().message()));
  shared.io.out << fmt::format("{} contacts -> {}\n", *saved, deps->cachePath);
  return {};
}

std::string cell(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out.empty() ? "-" : out;
}

std::string chatsCell(const contacts::Contact& contact) {
  std::vector<std::string> chats;
  for (const auto& wa : contact.whatsapp) {
    std::string label(withoutPrefix(HandleKind::WhatsApp, wa.handle));
    chats.push_back(label + "=" + wa.jid);
  }
  return cell(chats);
}

Result<> runResolve(Shared& shared, const std::vector<std::string>& words, bool json) {
  auto path = contacts::cachePath(shared.env);
  if (!path) return fail(userErr("eqo contacts: {}", path.error().message()));
  auto cache = contacts::Cache::load(*path);
  if (!cache) return fail(userErr("eqo contacts: {}", cache.error().message()));
  if (cache->empty()) return fail(userErr("contact cache is empty. Run: eqo contacts refresh"));

  std::string query;
  for (const auto& word : words) query += (query.empty() ? "" : " ") + word;
  std::vector<contacts::Match> matches = cache->resolve(query);
  if (matches.size() > kShownMatches) matches.resize(kShownMatches);

  if (json) {
    Json list = matches.empty() ? Json() : Json::array();
    for (const auto& match : matches) list.push_back(contacts::toJson(match));
    writeJSON(shared.io.out, list);
    return {};
  }
  if (matches.empty()) return fail(userErr("no contact matches {}", quote(query)));
  std::vector<std::vector<std::string>> rows{{"NAME", "WHATSAPP", "EMAIL", "TEAMS"}};
  for (const auto& match : matches) {
    const contacts::Contact& c = match.contact;
    rows.push_back({c.name, chatsCell(c), cell(c.emails), cell(c.teams)});
  }
  shared.io.out << renderTable(rows);
  return {};
}

}  // namespace

void addContactsCommands(CommandTree& tree, Shared& shared) {
  CLI::App& group = tree.addGroup(
      tree.root(), "contacts",
      "The built-in contact cache: one person, every identifier (WhatsApp, email, Teams).");
  CLI::App& refresh =
      tree.add(group, "refresh", "Rebuild the cache from the seed exports and every live account.",
               noArgs(), [&shared](const ContextPtr& context, const Invocation&) {
                 return runRefresh(context, shared);
               });
  tree.setExamples(refresh, "  eqo contacts refresh\n");
  auto json = std::make_shared<bool>(false);
  CLI::App& resolve =
      tree.add(group, "resolve <name|email|phone>",
               "Show who a name resolves to, and every identifier for them.", minArgs(1),
               [&shared, json](const ContextPtr&, const Invocation& call) {
                 return runResolve(shared, call.args, *json);
               });
  resolve.add_flag("--json", *json, "emit JSON");
  tree.setExamples(resolve,
                   "  eqo contacts resolve anna\n"
                   "  eqo contacts resolve anna.smith@example.com --json\n"
                   "  eqo contacts resolve +4915112345678\n");
  addFindCommand(tree, shared);
}

}  // namespace eqo::cli
