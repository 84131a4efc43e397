#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::contacts {

// The contact cache: every person the accounts know, with an in-memory
// index from names ("n:"), e-mail addresses ("e:") and WhatsApp ids ("w:")
// to the person.
class Cache {
 public:
  Cache() = default;

  // A missing file is an empty cache; an unreadable or damaged one an error.
  static Result<Cache> load(const std::string& path);
  // Stamps `updated` with `now`, sorts by name and replaces the file
  // atomically (mode 0600, directory created 0700).
  Result<> save(const std::string& path, TimePoint now);

  // Merges one observation; entries named only by a number are ignored.
  void add(const Entry& entry);
  // The contacts that `query` (a name, an address or a number) matches,
  // best first.
  std::vector<Match> resolve(std::string_view query) const;

  TimePoint updated() const { return updated_; }
  const std::vector<Contact>& contacts() const { return contacts_; }
  bool empty() const { return contacts_.empty(); }

  // The file's text: `updated`, then the contacts.
  std::string toText() const;

 private:
  void index(std::size_t position);
  void reindex();
  const Contact* find(const std::string& key) const;

  TimePoint updated_ = TimePoint::min();
  std::vector<Contact> contacts_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// contacts.json in the configuration directory.
Result<std::string> cachePath(const Environment& env);
// The seed exports: .config/orvane/contacts-cache in the home directory.
std::string seedDir(const Environment& env);

// Whether the cache at `path` loads, has been saved, and was saved on
// today's local calendar date.
bool freshToday(const std::string& path, TimePoint now);

}  // namespace eqo::contacts
