#pragma once

#include <vector>

#include "cli/core/command_tree.hpp"
#include "health/oauth_health.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "provider/registry.hpp"
#include "provider/stored_token.hpp"
#include "util/clock.hpp"
#include "util/streams.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

struct AccountsDeps {
  provider::Registry& providers;
  vault::Store& store;
  provider::StoredToken& tokens;
  net::HttpClient& http;
  identity::Registry& identities;
  const Clock& clock;
  Streams& io;
};

struct AccountsOptions {
  bool json = false;
  bool check = false;
};

// One stored login as `accounts --json` prints it; `now` is read once per
// listing.
Json accountJson(const vault::TokenRecord& record, const provider::Registry& providers,
                 TimePoint now);

// Every stored login, sorted by provider then label.
Result<std::vector<vault::TokenRecord>> sortedLogins(const ContextPtr& context,
                                                     vault::Store& store);

// `accounts`: the stored logins and configured identities; with `check`,
// proves each live and reports its health. Only a failed store listing fails.
Result<> runAccounts(const ContextPtr& context, const AccountsDeps& deps,
                     const AccountsOptions& options, const std::vector<std::string>& args);

void addAccountsCommand(CommandTree& tree, AccountsDeps deps);

}  // namespace eqo::cli
