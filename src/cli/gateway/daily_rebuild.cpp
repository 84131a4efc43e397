#include "cli/gateway/daily_rebuild.hpp"

#include <sstream>

#include <fmt/format.h>

#include "contacts/cache.hpp"
#include "contacts/rebuild.hpp"

namespace eqo::cli {

std::function<gateway::DailyFn(gateway::LogFn)> contactsDaily(DailyRebuildDeps deps) {
  return [deps](gateway::LogFn log) -> gateway::DailyFn {
    return [deps, log](const ContextPtr& context) -> Result<> {
      auto rebuild = EQO_TRY(contacts::rebuildDeps(deps.env, deps.clock, *deps.accounts));
      std::ostringstream notes;
      auto saved = contacts::rebuildContacts(context, rebuild, notes);
      std::istringstream lines(notes.str());
      for (std::string line; std::getline(lines, line);) {
        if (log) log(line);
      }
      if (!saved) return fail(saved.error());
      if (log) log(fmt::format("eqo serve: contact cache rebuilt ({} contacts)", *saved));
      return {};
    };
  };
}

std::function<bool()> contactsDueNow(DailyRebuildDeps deps) {
  return [deps] {
    auto path = contacts::cachePath(deps.env);
    return !path || !contacts::freshToday(*path, deps.clock.now());
  };
}

}  // namespace eqo::cli
