#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "identity/registry.hpp"
#include "provider/registry.hpp"
#include "util/clock.hpp"
#include "util/duration.hpp"
#include "util/streams.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

// One line of the doctor's report; status is ok, warn, fail or skip.
struct CheckResult {
  std::string area;
  std::string name;
  std::string status;
  std::string detail;
};

struct DoctorDeps {
  std::string configPath;
  vault::Store* store;  // none: the store check fails
  provider::Registry& providers;
  const identity::Registry* identities;  // none: the identity checks are skipped
  const Clock& clock;
  Streams& io;
};

// Every check in report order. Reads only: no refresh, no pairing, no write.
std::vector<CheckResult> runChecks(const ContextPtr& context, const DoctorDeps& deps);

// Go's Duration.Round: to the nearest multiple of `unit`, halves away from
// zero.
Duration roundDuration(Duration d, Duration unit);

// `doctor`: prints the report; fails with "%d check(s) failed" when any
// check failed.
Result<> runDoctor(const ContextPtr& context, const DoctorDeps& deps, bool json);

void addDoctorCommand(CommandTree& tree, DoctorDeps deps);

}  // namespace eqo::cli
