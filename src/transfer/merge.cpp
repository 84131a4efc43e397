#include "transfer/merge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/casefold.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/rfc3339.hpp"
#include "util/trim.hpp"

namespace eqo::transfer {
namespace {

constexpr const char* kNotTransferred =
    "not transferred by design: whatsapp links (pair this machine: eqo repair "
    "whatsapp:<label>), browser profiles (tabwright profile export), gh logins (gh auth login)";

bool sameAccount(std::string_view a, std::string_view b) {
  // An empty subject on either side counts as a match, so such a record needs no rebind. Otherwise
  // outer spaces and letter case are ignored: "Sales" equals " sales ".
  a = trimSpace(a);
  b = trimSpace(b);
  return a.empty() || b.empty() || equalFold(a, b);
}

Result<> mergeRecords(const ContextPtr& context, const Bundle& bundle, vault::Store& store,
                      bool rebind, Report& report) {
  // Copied, because the handle is set below and the bundle is const.
  for (vault::TokenRecord record : bundle.records) {
    const std::string handle = record.handleString();
    auto local = store.get(context, handle);
    if (local) {
      if (!sameAccount(local->subject, record.subject) && !rebind) {
        report.refused.push_back(
            fmt::format("{}: here it is {}, the bundle has {} (use --rebind to replace)", handle,
                        singleLine(local->subject), singleLine(record.subject)));
        continue;
      }
    } else if (!local.error().is(vault::kErrNotFound)) {
      return fail(wrapf(local.error(), "store get {}", handle));
    }
    // Ties the record to the handle just looked up, so the account check and the write concern the
    // same login.
    record.handle = handle;
    if (auto put = store.put(context, record); !put) {
      return fail(wrapf(put.error(), "store put {}", handle));
    }
    report.imported.push_back(fmt::format("{} ({})", handle, singleLine(record.subject)));
  }
  return {};
}

void mergeClients(const std::map<std::string, config::ProviderConfig>& incoming,
                  std::map<std::string, config::ProviderConfig>& local, std::string_view name,
                  bool rebind, Report& report) {
  for (const auto& [label, entry] : incoming) {
    std::string text = fmt::format("config {}:{}", name, label);
    auto it = local.find(label);
    if (it == local.end()) {
      local.emplace(label, entry);
      report.imported.push_back(text);
    } else if (it->second == entry) {
      report.unchanged.push_back(text);
    } else if (rebind) {
      it->second = entry;
      report.imported.push_back(text + " (replaced)");
    } else {
      report.refused.push_back(text + ": differs here (kept; use --rebind to replace)");
    }
  }
}

void mergeGitHub(const std::map<std::string, config::IdentityConfig>& incoming,
                 std::map<std::string, config::IdentityConfig>& local, bool rebind,
                 Report& report) {
  for (const auto& [label, entry] : incoming) {
    std::string text = fmt::format("config github:{}", label);
    auto it = local.find(label);
    // With rebind the entry is written without a comparison; without it, the login alone decides
    // whether the two agree.
    if (it == local.end() || rebind) {
      local[label] = entry;
      report.imported.push_back(text);
    } else if (it->second.login == entry.login) {
      report.unchanged.push_back(text);
    } else {
      report.refused.push_back(text + ": differs here (kept)");
    }
  }
}

// The cache's `updated` time; the zero time when it cannot be read.
TimePoint updatedOf(const Json& document) {
  if (!document.is_object()) return kZeroTime;
  auto it = document.find("updated");
  if (it == document.end() || !it->is_string()) return kZeroTime;
  return parseRFC3339(it->get<std::string>()).value_or(kZeroTime);
}

bool bundleCacheWins(const Json& incoming, const std::string& path) {
  auto text = readFile(path);
  // With no readable local file there is nothing to compare, so the bundle's cache is taken.
  if (!text) return true;
  Json local = Json::parse(*text, nullptr, false);
  TimePoint localUpdated = local.is_discarded() ? kZeroTime : updatedOf(local);
  // The bundle needs a strictly later time: 10:00 against 10:00 keeps the local file. Local text
  // that isn't JSON counts as the zero time, and zero against zero keeps the local file as well.
  return updatedOf(incoming) > localUpdated;
}

Result<> mergeContacts(const Json& incoming, const std::string& path, Report& report) {
  if (!bundleCacheWins(incoming, path)) {
    report.unchanged.emplace_back("contact cache (this machine's is newer or equal)");
    return {};
  }
  // For data/contacts.json dir is data. For contacts.json find_last_of gives npos, so dir equals
  // path, and for /contacts.json dir is empty; neither of these two makes a directory.
  std::string dir = path.substr(0, path.find_last_of('/'));
  if (!dir.empty() && dir != path) {
    if (auto made = makeDirs(dir); !made) {
      return fail(wrapf(wrapf(made.error(), "mkdir {}", dir), "contacts"));
    }
  }
  // Mode 0600 lets only the file's owner read or write it.
  if (auto written = writeFileAtomic(path, incoming.dump(2), 0600); !written) {
    return fail(wrapf(written.error(), "contacts"));
  }
  report.imported.emplace_back("contact cache");
  return {};
}

Result<> mergeAll(const ContextPtr& context, const Bundle& bundle, const MergeTarget& target,
                  bool rebind, Report& report) {
  // Records go first: if the store fails, the configuration and the cache file are still
  // untouched.
  EQO_CHECK(mergeRecords(context, bundle, target.store, rebind, report));
  mergeClients(bundle.google, target.config.google, "google", rebind, report);
  mergeClients(bundle.microsoft, target.config.microsoft, "ms", rebind, report);
  mergeGitHub(bundle.github, target.config.github, rebind, report);
  if (bundle.contacts && !target.contactsPath.empty()) {
    EQO_CHECK(mergeContacts(*bundle.contacts, target.contactsPath, report));
  }
  return {};
}

}  // namespace

Json toJson(const Report& report) {
  return Json{{"imported", report.imported},
              {"unchanged", report.unchanged},
              {"refused", report.refused},
              {"notes", report.notes}};
}

ApplyOutcome apply(const ContextPtr& context, const Bundle& bundle, const MergeTarget& target,
                   bool rebind) {
  ApplyOutcome outcome;
  auto merged = mergeAll(context, bundle, target, rebind, outcome.report);
  if (!merged) {
    outcome.error = std::move(merged).error();
    return outcome;
  }
  outcome.report.notes.emplace_back(kNotTransferred);
  // Orders the imports by text across all kinds; the other lists keep merge order. A failed merge
  // has already returned, with its imports unsorted and without the note.
  std::sort(outcome.report.imported.begin(), outcome.report.imported.end());
  return outcome;
}

}  // namespace eqo::transfer
