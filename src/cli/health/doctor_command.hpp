#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "health/doctor_checks.hpp"
#include "identity/registry.hpp"
#include "provider/registry.hpp"
#include "util/clock.hpp"
#include "util/streams.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

struct DoctorOptions {
  bool json = false;
};

struct DoctorDeps {
  health::CheckDeps checks;
  Streams& io;
};

// `doctor`: prints the report; fails with "%d check(s) failed" when any
// check failed.
Result<> runDoctor(const ContextPtr& context, const DoctorDeps& deps, const DoctorOptions& options,
                   const std::vector<std::string>& args);

void addDoctorCommand(CommandTree& tree, DoctorDeps deps);

}  // namespace eqo::cli
