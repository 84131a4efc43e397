#include "transfer/filter.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "util/trim.hpp"

namespace eqo::transfer {
namespace {

std::set<std::string> trimmed(const std::vector<std::string>& entries) {
  std::set<std::string> out;
  for (const auto& entry : entries) out.insert(std::string(trimSpace(entry)));
  return out;
}

template <typename Entry>
void keepLabelsOf(std::map<std::string, Entry>& entries, const std::string& provider,
                  const std::set<std::string>& kept) {
  // Rebuilds the handle a label belongs to: under provider google, the label work stays only if
  // google:work was kept.
  std::erase_if(entries,
                [&](const auto& item) { return !kept.contains(provider + ":" + item.first); });
}

}  // namespace

Result<std::vector<std::string>> filter(Bundle& bundle, const Selection& selection) {
  const std::set<std::string> only = trimmed(selection.only);
  const std::set<std::string> exclude = trimmed(selection.exclude);

  std::set<std::string> present;
  std::vector<vault::TokenRecord> keptRecords;
  for (auto& record : bundle.records) {
    std::string handle = record.handleString();
    // Noted before the choice, so an only entry that is also excluded still counts as existing and
    // is simply left out.
    present.insert(handle);
    if ((only.empty() || only.contains(handle)) && !exclude.contains(handle)) {
      keptRecords.push_back(std::move(record));
    }
  }
  for (const auto& wanted : only) {
    if (!present.contains(wanted)) return failf("--only {}: no such login here", wanted);
  }
  bundle.records = std::move(keptRecords);

  std::set<std::string> kept;
  for (const auto& record : bundle.records) kept.insert(record.handleString());
  keepLabelsOf(bundle.google, "google", kept);
  // Handles spell this provider ms, unlike the map's name.
  keepLabelsOf(bundle.microsoft, "ms", kept);
  if (selection.noGitHub || !only.empty()) bundle.github.clear();
  if (selection.noContacts || !only.empty()) bundle.contacts.reset();
  // Coming from a set, the handles are sorted and free of duplicates.
  return std::vector<std::string>(kept.begin(), kept.end());
}

std::string describe(const Bundle& bundle, const std::vector<std::string>& kept) {
  std::vector<std::string> parts{fmt::format("logins [{}]", fmt::join(kept, ", "))};
  if (!bundle.github.empty()) parts.emplace_back("GitHub bindings");
  if (bundle.contacts) parts.emplace_back("contacts");
  return fmt::format("{}", fmt::join(parts, " + "));
}

}  // namespace eqo::transfer
