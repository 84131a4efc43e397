/*
 * Offers two commands over the contact cache: refresh rebuilds the file, resolve reads it back and
 * looks up a person. They meet only in that file, whose path comes from the environment, so
 * resolve shows what was last saved and never contacts an account itself. Failures of the layers
 * below are turned into user errors here. Results go to the output stream, progress to the error
 * stream.
 */
#include "cli/contacts/contacts_command.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "cli/core/status_line.hpp"
#include "contacts/cache.hpp"
#include "contacts/rebuild.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

// Matches beyond the tenth are dropped without notice, in the table and in JSON alike.
constexpr std::size_t kShownMatches = 10;

std::string cell(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  // A dash keeps an empty column visible in the table.
  return out.empty() ? "-" : out;
}

std::string chatsCell(const contacts::Contact& contact) {
  std::vector<std::string> chats;
  for (const auto& wa : contact.whatsapp) {
    // The handle whatsapp:biz with the jid 123 is shown as biz=123.
    std::string label(withoutPrefix(HandleKind::WhatsApp, wa.handle));
    chats.push_back(label + "=" + wa.jid);
  }
  return cell(chats);
}

}  // namespace

Result<> runContactsRefresh(const ContextPtr& context, const ContactsDeps& deps,
                            const ContactsOptions&, const std::vector<std::string>&) {
  auto rebuild = contacts::rebuildDeps(deps.env, deps.clock, *deps.accounts);
  if (!rebuild) return fail(userErr("eqo contacts: {}", rebuild.error().message()));
  // Declared outside the condition because the rebuild is given a pointer to it: the status line
  // has to live until rebuildContacts returns. Without a terminal it stays empty and `progress` is
  // left as it was.
  std::optional<StatusLine> status;
  if (deps.io.errIsTerminal) rebuild->progress = &status.emplace(deps.io.err, "refreshing");
  auto saved = contacts::rebuildContacts(context, *rebuild, deps.io.err);
  if (!saved) return fail(userErr("eqo contacts: save: {}", saved.error().message()));
  deps.io.out << fmt::format("{} contacts -> {}\n", *saved, rebuild->cachePath);
  return {};
}

Result<> runContactsResolve(const ContextPtr&, const ContactsDeps& deps,
                            const ContactsOptions& options, const std::vector<std::string>& args) {
  auto path = contacts::cachePath(deps.env);
  if (!path) return fail(userErr("eqo contacts: {}", path.error().message()));
  auto cache = contacts::Cache::load(*path);
  if (!cache) return fail(userErr("eqo contacts: {}", cache.error().message()));
  // Reported before the query is looked at, with --json too, so that an empty cache is not
  // mistaken for a name that matches nobody.
  if (cache->empty()) return fail(userErr("contact cache is empty. Run: eqo contacts refresh"));

  std::string query;
  // The arguments anna and smith become the query "anna smith", so a full name needs no quotes in
  // the shell.
  for (const auto& word : args) query += (query.empty() ? "" : " ") + word;
  std::vector<contacts::Match> matches = cache->resolve(query);
  if (matches.size() > kShownMatches) matches.resize(kShownMatches);

  if (options.json) {
    // Without a match this is a default Json value, not an empty array, and the command succeeds;
    // the table form below fails instead.
    Json list = matches.empty() ? Json() : Json::array();
    for (const auto& match : matches) list.push_back(contacts::toJson(match));
    writeJSON(deps.io.out, list);
    return {};
  }
  if (matches.empty()) return fail(userErr("no contact matches {}", quote(query)));
  std::vector<std::vector<std::string>> rows{{"NAME", "WHATSAPP", "EMAIL", "TEAMS"}};
  for (const auto& match : matches) {
    const contacts::Contact& c = match.contact;
    rows.push_back({c.name, chatsCell(c), cell(c.emails), cell(c.teams)});
  }
  deps.io.out << renderTable(rows);
  return {};
}

void addContactsCommand(CommandTree& tree, ContactsDeps deps) {
  CLI::App& group = tree.addGroup(
      tree.root(), "contacts",
      "The built-in contact cache: one person, every identifier (WhatsApp, email, Teams).");
  CLI::App& refresh =
      tree.add(group, "refresh", "Rebuild the cache from the seed exports and every live account.",
               noArgs(), [deps](const ContextPtr& context, const Invocation& call) {
                 return runContactsRefresh(context, deps, ContactsOptions{}, call.args);
               });
  tree.setExamples(refresh, "  eqo contacts refresh\n");
  // Shared by the flag, which is set during parsing after this function has returned, and the
  // handler that reads it; a plain local would be gone by then.
  auto options = std::make_shared<ContactsOptions>();
  CLI::App& resolve =
      tree.add(group, "resolve <name|email|phone>",
               "Show who a name resolves to, and every identifier for them.", minArgs(1),
               [deps, options](const ContextPtr& context, const Invocation& call) {
                 return runContactsResolve(context, deps, *options, call.args);
               });
  resolve.add_flag("--json", options->json, "emit JSON");
  tree.setExamples(resolve,
                   "  eqo contacts resolve anna\n"
                   "  eqo contacts resolve anna.smith@example.com --json\n"
                   "  eqo contacts resolve +4915112345678\n");
}

}  // namespace eqo::cli
