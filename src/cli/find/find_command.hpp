#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "contacts/accounts.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

struct FindDeps {
  const Environment& env;  // where the contact cache is; the API endpoints
  const Clock& clock;
  Streams& io;
  std::shared_ptr<contacts::Accounts> accounts;
};

struct FindOptions {
  std::string from;
  std::string only;
  int limit = 10;
  bool json = false;
};

// `find "<query>"`: every account searched at once, merged newest first.
Result<> runFind(const ContextPtr& context, const FindDeps& deps, const FindOptions& options,
                 const std::vector<std::string>& args);

void addFindCommand(CommandTree& tree, FindDeps deps);

}  // namespace eqo::cli
