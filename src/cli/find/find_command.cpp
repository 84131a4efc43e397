#include "cli/find/find_command.hpp"

#include <memory>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "cli/core/status_line.hpp"
#include "contacts/cache.hpp"
#include "contacts/rebuild.hpp"
#include "find/one_line.hpp"
#include "find/query.hpp"
#include "find/run_find.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"
#include "util/trim.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kFindLong =
    "Search every account at once and merge the results, newest first.\n"
    "\n"
    "  eqo find \"invoice\"\n"
    "  eqo find --from anna \"contract\"        # or: eqo find \"from:anna contract\"\n"
    "  eqo find --from \"Anna Smith\"            # everything from one person\n"
    "  eqo find \"standup\" --only whatsapp,teams\n"
    "\n"
    "--from resolves through the contact cache (eqo contacts refresh) to that\n"
    "person's WhatsApp JIDs, emails and Teams identity.";

std::vector<std::string> splitSources(const std::string& only) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= only.size()) {
    std::size_t comma = std::min(only.find(',', start), only.size());
    std::string part(trimSpace(std::string_view(only).substr(start, comma - start)));
    if (!part.empty()) out.push_back(std::move(part));
    start = comma + 1;
  }
  return out;
}

// Rebuilds a cache that is not from today; a failure only costs a notice.
void refreshWhenStale(const ContextPtr& context, const FindDeps& deps) {
  auto rebuild = contacts::rebuildDeps(deps.env, deps.clock, *deps.accounts);
  if (rebuild && contacts::freshToday(rebuild->cachePath, deps.clock.now())) return;
  deps.io.err << "eqo find: contact cache not refreshed today; refreshing first\n";
  Result<std::size_t> rebuilt = rebuild ? Result<std::size_t>(0) : fail(rebuild.error());
  if (rebuild) {
    std::ostringstream discarded;
    std::optional<StatusLine> status;
    if (deps.io.errIsTerminal) rebuild->progress = &status.emplace(deps.io.err, "refreshing");
    rebuilt = contacts::rebuildContacts(context, *rebuild, discarded);
  }
  if (!rebuilt) {
    deps.io.err << fmt::format("eqo find: contact refresh failed ({}); using the old cache\n",
                               rebuilt.error().message());
  }
  deps.io.err.flush();
}

Result<contacts::Contact> resolvePerson(const FindDeps& deps, const std::string& person) {
  auto path = contacts::cachePath(deps.env);
  if (!path) return fail(userErr("eqo find: {}", path.error().message()));
  auto cache = contacts::Cache::load(*path);
  if (!cache) return fail(userErr("eqo find: {}", cache.error().message()));
  if (cache->empty()) return fail(userErr("contact cache is empty. Run: eqo contacts refresh"));
  auto matches = cache->resolve(person);
  if (matches.empty()) {
    return fail(userErr("eqo find: no contact matches {} (eqo contacts resolve {})", quote(person),
                        quote(person)));
  }
  if (matches.size() > 1 && matches[0].score == matches[1].score) {
    deps.io.err << fmt::format(
        "eqo find: {} is ambiguous; using {} (also: {}). Narrow with a fuller name.\n",
        quote(person), quote(matches[0].contact.name), quote(matches[1].contact.name));
  }
  return matches.front().contact;
}

void printText(Streams& io, const find::FindReport& report) {
  if (report.from) {
    const contacts::Contact& from = *report.from;
    io.err << fmt::format("from: {} ({} WhatsApp, {} email, {} Teams ids)\n", from.name,
                          from.whatsapp.size(), from.emails.size(), from.teams.size());
    io.err.flush();
  }
  std::vector<std::vector<std::string>> rows{{"WHEN", "WHERE", "WHO", "TEXT", "REF"}};
  for (const auto& hit : report.hits) {
    std::string where = hit.handle;
    if (!hit.where.empty()) where += " \xC2\xB7 " + find::oneLine(hit.where, 30);
    rows.push_back({hit.when.localMinutes(), where, find::oneLine(hit.who, 24),
                    find::oneLine(hit.text, 70), hit.ref});
  }
  io.out << renderTable(rows);
  io.out.flush();
  std::string sources;
  for (const auto& [handle, status] : report.sources) {
    if (!sources.empty()) sources += " \xC2\xB7 ";
    sources += handle + ": " + status;
  }
  io.err << "sources: " << sources << "\n";
}

}  // namespace

Result<> runFind(const ContextPtr& context, const FindDeps& deps, const FindOptions& options,
                 const std::vector<std::string>& args) {
  find::SplitQuery split = find::splitFrom(args.empty() ? "" : args[0]);
  if (!options.from.empty()) split.person = options.from;
  if (split.query.empty() && split.person.empty()) {
    return fail(userErr("eqo find: give a query, --from, or both"));
  }
  refreshWhenStale(context, deps);

  find::FindOptions search;
  search.search.query = split.query;
  search.search.limit = options.limit;
  if (!split.person.empty()) search.search.person = EQO_TRY(resolvePerson(deps, split.person));
  search.sources = splitSources(options.only);
  search.endpoints = provider::Endpoints::fromEnvironment(deps.env);

  std::optional<StatusLine> status;
  if (deps.io.errIsTerminal) search.progress = &status.emplace(deps.io.err, "searching");
  find::FindReport report = find::runFind(context, *deps.accounts, search);
  status.reset();  // the line is gone before the results are printed
  if (options.json) {
    writeJSON(deps.io.out, find::toJson(report));
    return {};
  }
  printText(deps.io, report);
  return {};
}

void addFindCommand(CommandTree& tree, FindDeps deps) {
  auto options = std::make_shared<FindOptions>();
  CLI::App& command = tree.add(
      tree.root(), "find \"<query>\"",
      "Search WhatsApp, Gmail, Teams and GitHub at once; names resolve via the contact cache.",
      maxArgs(1), [deps, options](const ContextPtr& context, const Invocation& call) {
        return runFind(context, deps, *options, call.args);
      });
  tree.setLongHelp(command, kFindLong);
  command
      .add_option("--from", options->from,
                  "only results from this person (resolved via the contact cache)")
      ->type_name("PERSON");
  command.add_option("--only", options->only, "comma list of sources: whatsapp,gmail,teams,github")
      ->type_name("SOURCES");
  command.add_option("--limit", options->limit, "max results per account")
      ->type_name("N")
      ->default_str("10");
  tree.setExamples(command,
                   "  eqo find \"invoice\" --limit 5\n"
                   "  eqo find --from anna@example.com \"contract\" --json\n"
                   "  eqo find \"deploy\" --only github\n");
  command.add_flag("--json", options->json, "emit JSON");
}

}  // namespace eqo::cli
