/*
 * Gathers a Bundle from the login store, the optional configuration and the contact cache file.
 * Only the store can make collect fail; the other sources just leave their part empty.
 */
#include "transfer/collect.hpp"

#include <unistd.h>

#include <climits>

#include "util/files.hpp"

namespace eqo::transfer {
namespace {

// A missing, unreadable or malformed cache gives nullopt, so it can't stop the logins from being
// collected.
std::optional<Json> readContacts(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto text = readFile(path);
  if (!text) return std::nullopt;
  Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded() || document.is_null()) return std::nullopt;
  return document;
}

}  // namespace

Result<Bundle> collect(const ContextPtr& context, const CollectSources& sources) {
  auto records = sources.store.list(context);
  if (!records) return fail(wrapf(records.error(), "store list"));
  Bundle bundle;
  bundle.created = sources.clock.now();
  bundle.fromHost = sources.hostName;
  bundle.records = std::move(*records);
  if (sources.config != nullptr) {
    bundle.google = sources.config->google;
    bundle.microsoft = sources.config->microsoft;
    bundle.github = sources.config->github;
  }
  bundle.contacts = readContacts(sources.contactsPath);
  return bundle;
}

std::string localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator even if the name is cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace eqo::transfer
