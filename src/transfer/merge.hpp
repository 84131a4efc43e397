#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "transfer/bundle.hpp"
#include "util/context.hpp"
#include "vault/store.hpp"

namespace eqo::transfer {

// What a merge did, one line of text per entry.
struct Report {
  std::vector<std::string> imported;
  std::vector<std::string> unchanged;
  std::vector<std::string> refused;
  std::vector<std::string> notes;
};

// {"imported": […], "unchanged": […], "refused": […], "notes": […]}
Json toJson(const Report& report);

struct MergeTarget {
  vault::Store& store;
  config::Config& config;    // merged in memory; saving is the caller's task
  std::string contactsPath;  // empty: contacts are not merged
};

struct ApplyOutcome {
  Report report;
  std::optional<Error> error;  // the store or file failure that stopped the merge
};

// Merges a bundle without ever moving a handle to another account unless
// `rebind`: records, then client settings, GitHub bindings and the contact
// cache. Stops at the first store or file failure, keeping what was done.
ApplyOutcome apply(const ContextPtr& context, const Bundle& bundle, const MergeTarget& target,
                   bool rebind);

}  // namespace eqo::transfer
