#pragma once

#include <string>
#include <vector>

#include "identity/adapter.hpp"
#include "identity/registry.hpp"
#include "util/context.hpp"

namespace eqo::health {

// What the accounts listing shows of one configured identity.
struct IdentityRow {
  std::string handle;
  std::string shape;
  std::string owner;
  std::string state;
  std::string detail;
  std::string tool;
  std::string toolFrom;  // empty when no tool was resolved
};

// The row of one label. Without `probing` it says only that it was not
// probed; with it the adapter is asked (5 s at most), and a failed probe
// makes the row dangling with the reason.
IdentityRow probeIdentity(const ContextPtr& context, identity::Adapter& adapter,
                          const std::string& label, bool probing);

// The rows of every adapter's labels, adapters in kind order, one after another.
std::vector<IdentityRow> identityRows(const ContextPtr& context, const identity::Registry& registry,
                                      bool probing);

}  // namespace eqo::health
