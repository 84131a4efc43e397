#include "contacts/cache.hpp"

#include <time.h>

#include <algorithm>
#include <ranges>

#include "base/config_dir.hpp"
#include "util/casefold.hpp"
#include "util/files.hpp"
#include "util/local_time.hpp"
#include "util/rfc3339.hpp"
#include "util/trim.hpp"

namespace eqo::contacts {
namespace {

std::vector<std::string> words(std::string_view normalised) {
  std::vector<std::string> out;
  // Empty parts are dropped because an empty query word would count as a prefix of any name word.
  for (auto word : std::views::split(normalised, ' ')) {
    if (!word.empty()) out.emplace_back(word.begin(), word.end());
  }
  return out;
}

// Every query word begins some word of the name.
bool allWordPrefixes(const std::vector<std::string>& queryWords,
                     const std::vector<std::string>& nameWords) {
  // Word order is free and one name word may serve several query words: "le an" matches "ann lee",
  // and so does "an ann".
  return std::ranges::all_of(queryWords, [&](const std::string& q) {
    return std::ranges::any_of(nameWords, [&](const std::string& w) { return w.starts_with(q); });
  });
}

template <typename T>
void appendUnique(std::vector<T>& list, const T& item) {
  if (std::ranges::find(list, item) == list.end()) list.push_back(item);
}

void appendUniqueText(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty()) appendUnique(list, item);
}

std::string lowerTrimmedAddress(std::string_view email) {
  return lowerCase(trimSpace(email));
}

// Rates a contact from 0 (no match) to 3. For the name "ann lee", the query "ann lee" gives 3, "le
// an" gives 2 through word prefixes, and "nn" gives 1 as a mere substring. Both sides must be
// normalised, as the comparisons are exact.
int scoreOf(const Contact& contact, const std::string& query,
            const std::vector<std::string>& queryWords, const std::string& digits) {
  const std::string name = normName(contact.name);
  int score = 0;
  if (name == query) {
    score = 3;
  } else if (allWordPrefixes(queryWords, words(name))) {
    score = 2;
  } else if (name.find(query) != std::string::npos) {
    score = 1;
  }
  // A full address raises any score to 3, but a partial one only lifts a contact that has no match
  // yet, and needs at least three bytes so that very short queries don't hit addresses everywhere.
  for (const auto& email : contact.emails) {
    if (email == query) {
      score = 3;
    } else if (score == 0 && query.size() > 2 && email.find(query) != std::string::npos) {
      score = 1;
    }
  }
  // Numbers are compared with the start of the chat id: "+41 79 123" arrives here as "4179123" and
  // matches an id beginning with those digits. Fewer than six characters are too vague to count.
  if (score == 0 && digits.size() >= 6 && isNumberish(query)) {
    for (const auto& wa : contact.whatsapp) {
      if (wa.jid.starts_with(digits)) score = 3;
    }
  }
  return score;
}

// Breaks ties between equal scores in favour of the better known person: two chats, one source and
// one address weigh 4.
std::size_t weight(const Contact& contact) {
  return contact.whatsapp.size() + contact.sources.size() + contact.emails.size();
}

bool sameLocalDate(TimePoint a, TimePoint b) {
  auto local = [](TimePoint t) {
    const std::tm out = localCalendar(t);
    return std::tuple(out.tm_year, out.tm_mon, out.tm_mday);
  };
  return local(a) == local(b);
}

}  // namespace

Result<Cache> Cache::load(const std::string& path) {
  auto text = readFile(path);
  if (!text) {
    if (text.error().is(kErrFileNotFound)) return Cache{};
    return fail(wrapf(text.error(), "read {}", path));
  }
  Cache cache;
  try {
    Json doc = Json::parse(*text);
    if (!doc.is_object()) return failf("parse {}: not a contact cache", path);
    // An absent or null value leaves the default minimum time in place, which marks a cache never
    // saved. A value of another type throws and ends in the catch below.
    if (auto it = doc.find("updated"); it != doc.end() && !it->is_null()) {
      auto updated = parseRFC3339(it->get<std::string>());
      if (!updated) return fail(wrapf(updated.error(), "parse {}: updated", path));
      cache.updated_ = *updated;
    }
    if (auto it = doc.find("contacts"); it != doc.end() && !it->is_null()) {
      if (!it->is_array()) return failf("parse {}: contacts is not a list", path);
      for (const auto& item : *it) {
        auto contact = contactFromJson(item);
        if (!contact) return fail(wrapf(contact.error(), "parse {}", path));
        cache.contacts_.push_back(std::move(*contact));
      }
    }
  } catch (const Json::exception& e) {
    return failf("parse {}: {}", path, e.what());
  }
  cache.reindex();
  return cache;
}

std::string Cache::toText() const {
  Json doc = Json::object();
  doc["updated"] = formatRFC3339(updated_);
  Json list = Json::array();
  for (const auto& contact : contacts_) list.push_back(toJson(contact));
  doc["contacts"] = std::move(list);
  return toJSONText(doc);
}

// The new time and order stay in memory even when creating the directory or writing the file
// fails.
Result<> Cache::save(const std::string& path, TimePoint now) {
  updated_ = now;
  std::ranges::stable_sort(contacts_, {}, &Contact::name);
  // Sorting moved the contacts, so the old positions in the map would point at other people.
  reindex();
  auto slash = path.rfind('/');
  // A path without a slash, or with its only slash at the start, has no directory to create.
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeDirs(path.substr(0, slash)); !made) {
      return fail(wrapf(made.error(), "mkdir {}", path.substr(0, slash)));
    }
  }
  return writeFileAtomic(path, toText(), 0600);
}

// The pointer refers into the vector, so a later add or save may invalidate it or leave it on
// another person.
const Contact* Cache::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &contacts_[it->second];
}

// When two contacts share a key, the one indexed last owns it. Keys of the person already present
// are simply written again.
void Cache::index(std::size_t position) {
  const Contact& contact = contacts_[position];
  index_["n:" + normName(contact.name)] = position;
  for (const auto& email : contact.emails) index_["e:" + email] = position;
  for (const auto& wa : contact.whatsapp) index_["w:" + wa.jid] = position;
}

void Cache::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < contacts_.size(); ++i) index(i);
}

void Cache::add(const Entry& entry) {
  // An empty name counts as numberish too, so nameless observations end here even if they carry an
  // address.
  if (isNumberish(entry.name)) return;
  const std::string email = lowerTrimmedAddress(entry.email);
  // The first key that names a known person wins: the chat, the address,
  // then the name.
  std::vector<std::string> keys;
  if (entry.wa) keys.push_back("w:" + entry.wa->jid);
  if (!email.empty()) keys.push_back("e:" + email);
  keys.push_back("n:" + normName(entry.name));
  // The vector's size stands for "nobody found", and is also the position a new contact will get.
  std::size_t position = contacts_.size();
  for (const auto& key : keys) {
    if (auto it = index_.find(key); it != index_.end()) {
      position = it->second;
      break;
    }
  }
  // The first observation sets the displayed name; later merges add identifiers but leave the name
  // alone.
  if (position == contacts_.size()) contacts_.push_back(Contact{.name = collapseSpace(entry.name)});
  Contact& contact = contacts_[position];
  if (entry.wa) {
    // The same chat seen through another handle is kept as a second item, because each handle
    // reaches it separately.
    bool known = std::ranges::any_of(contact.whatsapp, [&](const WA& wa) {
      return wa.jid == entry.wa->jid && wa.handle == entry.wa->handle;
    });
    if (!known) contact.whatsapp.push_back(*entry.wa);
  }
  appendUniqueText(contact.emails, email);
  appendUniqueText(contact.teams, entry.teams);
  appendUniqueText(contact.sources, entry.source);
  // Registers the identifiers just gained, so that the next observation can find this person by
  // them.
  index(position);
}

std::vector<Match> Cache::resolve(std::string_view rawQuery) const {
  const std::string query = normName(rawQuery);
  if (query.empty()) return {};
  const std::vector<std::string> queryWords = words(query);
  std::string digits;
  for (char c : query) {
    if (c != ' ') digits += c;
  }
  if (digits.starts_with('+')) digits.erase(0, 1);

  std::vector<Match> matches;
  for (const auto& contact : contacts_) {
    int score = scoreOf(contact, query, queryWords, digits);
    if (score > 0) matches.push_back({contact, score});
  }
  // Being stable, the sort leaves full ties in the order of the contact list.
  std::ranges::stable_sort(matches, [](const Match& a, const Match& b) {
    if (a.score != b.score) return a.score > b.score;
    return weight(a.contact) > weight(b.contact);
  });
  return matches;
}

Result<std::string> cachePath(const Environment& env) {
  auto dir = EQO_TRY(configDir(env));
  return dir + "/contacts.json";
}

std::string seedDir(const Environment& env) {
  return env.value("HOME") + "/.config/orvane/contacts-cache";
}

bool freshToday(const std::string& path, TimePoint now) {
  auto cache = Cache::load(path);
  if (!cache || isZeroTime(cache->updated())) return false;
  return sameLocalDate(cache->updated(), now);
}

}  // namespace eqo::contacts
