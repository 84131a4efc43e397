#pragma once

#include "config/config.hpp"
#include "provider/endpoints.hpp"
#include "provider/provider.hpp"

namespace eqo::provider {

// Work, school and personal Microsoft accounts through the Microsoft
// identity platform, as a public client: no client secret is ever sent.
class MicrosoftProvider final : public Provider {
 public:
  struct Options {
    std::string loginBase;  // host of the tenant endpoints
    std::string authURL;    // overrides the tenant's authorize endpoint when set
    std::string tokenURL;   // overrides the tenant's token endpoint when set
    static Options from(const Endpoints& endpoints);
  };

  MicrosoftProvider(config::ProviderConfig settings, ProviderDeps deps, Options options);

  std::vector<std::string> defaultScopes() const override;
  Result<std::vector<std::string>> expandScopes(
      const std::vector<std::string>& scopes) const override;
  Result<vault::TokenRecord> login(const ContextPtr& context, const std::string& label,
                                   const LoginRequest& opts) override;
  // Microsoft has no revocation: nothing to do.
  Result<> logout(const ContextPtr& context, const RecordPtr& record) override;
  std::string name() const override { return "ms"; }
  Result<TokenGrant> refresh(const ContextPtr& context, const RecordPtr& record) override;
  RefreshPolicy refreshPolicy() const override;
  Result<TokenGrant> token(const ContextPtr& context, const RecordPtr& record,
                           const std::string& scope) override;

  Result<std::string> authURL(const std::string& tenant, const std::vector<std::string>& scopes,
                              const std::string& redirectURI, const std::string& state,
                              const std::string& challenge) const;
  std::string tokenURL(const std::string& tenant) const;
  std::string deviceCodeURL(const std::string& tenant) const;

 private:
  // The tokens of a browser sign-in, or of a device-code one when asked.
  Result<oauth::TokenResponse> signIn(const ContextPtr& context, const std::string& tenant,
                                      const std::vector<std::string>& scopes,
                                      const LoginRequest& opts);

  config::ProviderConfig settings_;
  ProviderDeps deps_;
  Options options_;
};

}  // namespace eqo::provider
