/*
 * Reaches accounts by forwarding each request to the contacts, identity or provider layer with the
 * matching shared objects. The class keeps nothing but a reference to `shared`, so a request works
 * with the runner, store and environment found there at that moment, and `shared` must outlive the
 * object.
 */
#include "cli/contacts/cli_accounts.hpp"

#include "contacts/api_call.hpp"
#include "contacts/cache.hpp"
#include "contacts/handles.hpp"
#include "identity/github.hpp"
#include "identity/run_as.hpp"

namespace eqo::cli {

std::vector<std::string> CliAccounts::identityHandles(std::string_view kind) const {
  return contacts::handlesOf(*shared_.identities, kind);
}

std::vector<std::string> CliAccounts::oauthHandles(const ContextPtr& context,
                                                   std::string_view provider) {
  return contacts::oauthHandles(context, shared_.store, provider);
}

proc::Completed CliAccounts::runAs(const ContextPtr& context, const std::string& handle,
                                   const std::vector<std::string>& words) {
  return identity::runAs(context, *shared_.identities, *shared_.runner, shared_.env.entries(),
                         handle, words);
}

Result<> CliAccounts::call(const ContextPtr& context, const std::string& handle,
                           const contacts::ApiRequest& request, std::string& body) {
  // Built afresh for each request, so that concurrent requests have no call object in common.
  provider::AuthorizedCall call(shared_.providers, shared_.store, *shared_.tokens, shared_.http);
  return contacts::callAuthorized(context, call, handle, request, body);
}

Result<std::string> CliAccounts::githubLogin(const std::string& label) const {
  auto* github = shared_.identities->github();
  // The pointer may be null, so it is checked before the login is asked for.
  if (github == nullptr) return failf("github identities are not available");
  return github->login(label);
}

Result<contacts::RebuildDeps> contactRebuildDeps(Shared& shared, contacts::Accounts& accounts) {
  // A cache path that cannot be determined ends the function here, before any of the result is put
  // together.
  auto path = EQO_TRY(contacts::cachePath(shared.env));
  return contacts::RebuildDeps{accounts, provider::Endpoints::fromEnvironment(shared.env),
                               contacts::seedDir(shared.env), std::move(path), shared.clock};
}

}  // namespace eqo::cli
