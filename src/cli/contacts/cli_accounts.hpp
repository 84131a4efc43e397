#pragma once

#include "cli/shell/shared.hpp"
#include "contacts/accounts.hpp"
#include "contacts/rebuild.hpp"

namespace eqo::cli {

// The user's accounts as the contact cache and `find` reach them: tool
// identities through runAs, Google and Microsoft APIs through the provider
// layer's authorised call. Safe to use from several threads: it only reads
// its collaborators, which serialise their own state.
class CliAccounts final : public contacts::Accounts {
 public:
  explicit CliAccounts(Shared& shared) : shared_(shared) {}

  std::vector<std::string> identityHandles(std::string_view kind) const override;
  std::vector<std::string> oauthHandles(const ContextPtr& context,
                                        std::string_view provider) override;
  proc::Completed runAs(const ContextPtr& context, const std::string& handle,
                        const std::vector<std::string>& words) override;
  Result<> call(const ContextPtr& context, const std::string& handle,
                const contacts::ApiRequest& request, std::string& body) override;
  Result<std::string> githubLogin(const std::string& label) const override;

 private:
  Shared& shared_;
};

// What a rebuild of the contact cache needs, taken from the shared objects;
// `accounts` must outlive the result. Also the entry point of the gateway's
// daily rebuild.
Result<contacts::RebuildDeps> contactRebuildDeps(Shared& shared, contacts::Accounts& accounts);

}  // namespace eqo::cli
