#pragma once

#include <string>
#include <vector>

#include "identity/registry.hpp"
#include "provider/registry.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "vault/store.hpp"

namespace eqo::health {

// One line of the doctor's report; status is ok, warn, fail or skip.
struct CheckResult {
  std::string area;
  std::string name;
  std::string status;
  std::string detail;
};

struct CheckDeps {
  std::string configPath;
  vault::Store* store;  // none: the store check fails
  provider::Registry& providers;
  const identity::Registry* identities;  // none: the identity checks are skipped
  const Clock& clock;
  // The managed tools directory; empty when unknown.
  std::string toolsDir = {};
};

// Every check of the configuration, the credential store, the stored logins
// and the bound identities, in report order. Reads only: no refresh, no
// pairing, no write.
std::vector<CheckResult> runChecks(const ContextPtr& context, const CheckDeps& deps);

}  // namespace eqo::health
