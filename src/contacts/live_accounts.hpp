#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contacts/accounts.hpp"
#include "identity/registry.hpp"
#include "proc/runner.hpp"
#include "provider/authorized_call.hpp"
#include "vault/store.hpp"

namespace eqo::contacts {

// The user's accounts as they are: tool identities run through their
// adapters, Google and Microsoft APIs called with the stored logins. Safe
// to use from several threads: it only reads its collaborators, which
// serialise their own state (an AuthorizedCall holds no state of its own).
class LiveAccounts final : public Accounts {
 public:
  // `childEnvironment` ("NAME=value" entries) is what every tool run starts
  // from.
  LiveAccounts(const identity::Registry& identities, proc::Runner& runner,
               std::vector<std::string> childEnvironment, vault::Store& store,
               provider::AuthorizedCall authorizedCall)
      : identities_(identities),
        runner_(runner),
        childEnvironment_(std::move(childEnvironment)),
        store_(store),
        authorizedCall_(authorizedCall) {}

  std::vector<std::string> identityHandles(std::string_view kind) const override;
  std::vector<std::string> oauthHandles(const ContextPtr& context,
                                        std::string_view provider) override;
  proc::Completed runAs(const ContextPtr& context, const std::string& handle,
                        const std::vector<std::string>& words) override;
  Result<> call(const ContextPtr& context, const std::string& handle, const ApiRequest& request,
                std::string& body) override;
  Result<std::string> githubLogin(const std::string& label) const override;

 private:
  const identity::Registry& identities_;
  proc::Runner& runner_;
  const std::vector<std::string> childEnvironment_;
  vault::Store& store_;
  provider::AuthorizedCall authorizedCall_;
};

}  // namespace eqo::contacts
