#pragma once

#include <string>
#include <vector>

#include "identity/adapter.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::identity {

// How a plan is wanted: for showing only, and whether the tool must refuse
// writes.
struct PlanMode {
  bool preview = false;
  bool readOnly = false;
};

// The adapter's plan for running `words` as `label`: a read-only plan when
// asked for (failing when the adapter has none), else a preview plan for
// showing when the adapter offers one, else the plain plan.
Result<Plan> preparePlan(const ContextPtr& context, Adapter& adapter, const std::string& label,
                         const std::vector<std::string>& words, PlanMode mode);

}  // namespace eqo::identity
