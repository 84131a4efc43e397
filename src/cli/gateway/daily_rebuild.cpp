/*
 * Turns the CLI's shared state into two callbacks: a factory that binds a log sink and yields the
 * rebuild job, and a test of whether that job is due. Both hold `shared` by reference, so it must
 * outlive them.
 */
#include "cli/gateway/daily_rebuild.hpp"

#include <sstream>

#include <fmt/format.h>

#include "cli/contacts/cli_accounts.hpp"
#include "contacts/cache.hpp"
#include "contacts/rebuild.hpp"

namespace eqo::cli {

std::function<gateway::DailyFn(gateway::LogFn)> contactsDaily(Shared& shared) {
  return [&shared](gateway::LogFn log) -> gateway::DailyFn {
    return [&shared, log](const ContextPtr& context) -> Result<> {
      CliAccounts accounts(shared);
      auto deps = EQO_TRY(contactRebuildDeps(shared, accounts));
      std::ostringstream notes;
      auto saved = contacts::rebuildContacts(context, deps, notes);
      std::istringstream lines(notes.str());
      for (std::string line; std::getline(lines, line);) {
        if (log) log(line);
      }
      // Checked after the notes are logged, so a failed rebuild still leaves its notes behind.
      if (!saved) return fail(saved.error());
      if (log) log(fmt::format("eqo serve: contact cache rebuilt ({} contacts)", *saved));
      return {};
    };
  };
}

std::function<bool()> contactsDueNow(Shared& shared) {
  return [&shared] {
    auto path = contacts::cachePath(shared.env);
    // An unresolved cache path counts as due.
    return !path || !contacts::freshToday(*path, shared.clock.now());
  };
}

}  // namespace eqo::cli
