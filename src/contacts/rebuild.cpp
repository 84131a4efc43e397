#include "contacts/rebuild.hpp"

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "contacts/cache.hpp"
#include "contacts/call_json.hpp"
#include "contacts/seed.hpp"
#include "net/url.hpp"
#include "util/json_fields.hpp"
#include "wacli/chat.hpp"
#include "wacli/envelope.hpp"

namespace eqo::contacts {
namespace {

// Bounds the requests per list even if the server keeps returning a next-page token: at 1000
// people a page, up to 20000 people.
constexpr int kMaxPages = 20;

using Notes = std::vector<std::string>;

// Reports one account's part of the rebuild for its whole scope.
class Reading {
 public:
  Reading(Progress* progress, std::string handle)
      : progress_(progress), handle_(std::move(handle)) {
    if (progress_ != nullptr) progress_->started(handle_);
  }
  ~Reading() {
    if (progress_ != nullptr) progress_->finished(handle_);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

 private:
  Progress* progress_;
  std::string handle_;
};

void addSeeds(Cache& cache, const std::string& dir, Notes& notes) {
  for (const SeedFile& file : seedFiles(dir)) {
    std::ifstream in(file.path, std::ios::binary);
    // A file that cannot be opened adds neither contacts nor a note.
    if (!in) continue;
    // Rows go into the cache while the file is being read; the source is recorded as "seed", and
    // the handle appears only in the chat itself.
    SeedRead read = readSeedTSV(in, file.handle, "seed", [&](const Entry& e) { cache.add(e); });
    notes.push_back(fmt::format("seed {}: {}", file.name, read.rows));
  }
}

void addWhatsApp(const ContextPtr& context, Accounts& accounts, Cache& cache, Notes& notes,
                 Progress* progress) {
  for (const std::string& handle : accounts.identityHandles("whatsapp")) {
    Reading reading(progress, handle);
    auto chats = wacli::decodeEnvelope(
        accounts.runAs(context, handle, {"wacli", "--json", "chats", "list", "--limit", "10000"}));
    if (!chats && !chats.error().is(wacli::kErrUnreadable)) {
      notes.push_back(fmt::format("{}: {}", handle, chats.error().message()));
      continue;
    }
    if (!chats || !chats->is_array()) {
      notes.push_back(fmt::format("{}: unreadable chats list", handle));
      continue;
    }
    for (const Json& listed : *chats) {
      wacli::Chat chat = wacli::readChat(listed);
      cache.add(Entry{.name = chat.name, .wa = WA{handle, chat.jid, chat.group}, .source = handle});
    }
    notes.push_back(fmt::format("{}: {} chats", handle, chats->size()));
  }
}

// Pages through one People API list, adding every address; returns how
// many were added.
std::size_t addPeopleList(const ContextPtr& context, Accounts& accounts, Cache& cache,
                          const std::string& handle, const std::string& firstURL, const char* key,
                          Notes& notes) {
  std::size_t added = 0;
  std::string url = firstURL;
  for (int page = 0; page < kMaxPages; ++page) {
    auto answer = callJSON(context, accounts, handle, "GET", url);
    if (!answer) {
      // Addresses from earlier pages stay in the cache and in the returned count.
      notes.push_back(fmt::format("{} {}: {}", handle, key, answer.error().message()));
      break;
    }
    for (const Json& person : listAt(*answer, {key})) {
      const Json& names = listAt(person, {"names"});
      std::string name = names.empty() ? "" : textAt(names.front(), {"displayName"});
      for (const Json& address : listAt(person, {"emailAddresses"})) {
        std::string value = textAt(address, {"value"});
        // A person without a display name goes in under the address, as the cache would ignore an
        // empty name.
        cache.add(Entry{.name = name.empty() ? value : name, .email = value, .source = handle});
        // Counts addresses handed over, including those the cache merges with known ones: a person
        // with three addresses adds 3.
        ++added;
      }
    }
    std::string next = textAt(*answer, {"nextPageToken"});
    if (next.empty()) break;
    // Starts from the first URL each time, so only the newest token is sent. That URL must already
    // have a query part for "&" to continue. The token is escaped because it may hold characters
    // with a meaning in URLs.
    url = firstURL + "&pageToken=" + net::queryEscape(next);
  }
  return added;
}

void addGoogle(const ContextPtr& context, const RebuildDeps& deps, Cache& cache, Notes& notes) {
  const std::string base = deps.endpoints.googlePeopleBase;
  for (const std::string& handle : deps.accounts.oauthHandles(context, "google")) {
    Reading reading(deps.progress, handle);
    std::size_t added = addPeopleList(
        context, deps.accounts, cache, handle,
        base + "/v1/people/me/connections?personFields=names,emailAddresses&pageSize=1000",
        "connections", notes);
    added += addPeopleList(context, deps.accounts, cache, handle,
                           base + "/v1/otherContacts?readMask=names,emailAddresses&pageSize=1000",
                           "otherContacts", notes);
    notes.push_back(fmt::format("{}: {} emails", handle, added));
  }
}

void addMicrosoft(const ContextPtr& context, const RebuildDeps& deps, Cache& cache, Notes& notes) {
  const std::string url = deps.endpoints.graphBase + "/v1.0/me/people?$top=1000";
  for (const std::string& handle : deps.accounts.oauthHandles(context, "ms")) {
    Reading reading(deps.progress, handle);
    auto answer = callJSON(context, deps.accounts, handle, "GET", url);
    if (!answer) {
      notes.push_back(fmt::format("{} people: {}", handle, answer.error().message()));
      continue;
    }
    const Json& people = listAt(*answer, {"value"});
    for (const Json& person : people) {
      const Json& addresses = listAt(person, {"scoredEmailAddresses"});
      cache.add(Entry{.name = textAt(person, {"displayName"}),
                      .email = addresses.empty() ? "" : textAt(addresses.front(), {"address"}),
                      .teams = textAt(person, {"id"}),
                      .source = handle});
    }
    notes.push_back(fmt::format("{}: {} people", handle, people.size()));
  }
}

}  // namespace

Result<RebuildDeps> rebuildDeps(const Environment& env, const Clock& clock, Accounts& accounts) {
  auto path = EQO_TRY(cachePath(env));
  return RebuildDeps{accounts, provider::Endpoints::fromEnvironment(env), seedDir(env),
                     std::move(path), clock};
}

Result<std::size_t> rebuildContacts(const ContextPtr& context, const RebuildDeps& deps,
                                    std::ostream& notes) {
  Cache cache;
  Notes lines;
  addSeeds(cache, deps.seedDir, lines);
  addWhatsApp(context, deps.accounts, cache, lines, deps.progress);
  addGoogle(context, deps, cache, lines);
  addMicrosoft(context, deps, cache, lines);
  for (const auto& line : lines) notes << line << "\n";
  notes.flush();
  EQO_CHECK(cache.save(deps.cachePath, deps.clock.now()));
  return cache.contacts().size();
}

}  // namespace eqo::contacts
