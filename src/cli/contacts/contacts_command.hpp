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

struct ContactsDeps {
  const Environment& env;  // where the cache and the seed exports are
  const Clock& clock;
  Streams& io;
  std::shared_ptr<contacts::Accounts> accounts;
};

struct ContactsOptions {
  bool json = false;
};

// `eqo contacts refresh`: rebuilds the cache from the seed exports and
// every live account.
Result<> runContactsRefresh(const ContextPtr& context, const ContactsDeps& deps,
                            const ContactsOptions& options, const std::vector<std::string>& args);
// `eqo contacts resolve <words…>`: who the words name, best first.
Result<> runContactsResolve(const ContextPtr& context, const ContactsDeps& deps,
                            const ContactsOptions& options, const std::vector<std::string>& args);

void addContactsCommand(CommandTree& tree, ContactsDeps deps);

}  // namespace eqo::cli
