#include "contacts/live_accounts.hpp"

#include "contacts/api_call.hpp"
#include "contacts/handles.hpp"
#include "identity/github.hpp"
#include "identity/run_as.hpp"

namespace eqo::contacts {

std::vector<std::string> LiveAccounts::identityHandles(std::string_view kind) const {
  return handlesOf(identities_, kind);
}

std::vector<std::string> LiveAccounts::oauthHandles(const ContextPtr& context,
                                                    std::string_view provider) {
  return contacts::oauthHandles(context, store_, provider);
}

proc::Completed LiveAccounts::runAs(const ContextPtr& context, const std::string& handle,
                                    const std::vector<std::string>& words) {
  return identity::runAs(context, identities_, runner_, childEnvironment_, handle, words);
}

Result<> LiveAccounts::call(const ContextPtr& context, const std::string& handle,
                            const ApiRequest& request, std::string& body) {
  return callAuthorized(context, authorizedCall_, handle, request, body);
}

Result<std::string> LiveAccounts::githubLogin(const std::string& label) const {
  auto* github = identities_.github();
  if (github == nullptr) return failf("github identities are not available");
  return github->login(label);
}

}  // namespace eqo::contacts
