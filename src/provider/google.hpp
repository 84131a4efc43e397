/*
 * Implements the Provider interface for Google, with the client settings, endpoint URLs and
 * services handed in at construction. Records arrive as shared pointers and results go back as
 * values, so no login is remembered between calls.
 */
#pragma once

#include "config/config.hpp"
#include "provider/endpoints.hpp"
#include "provider/provider.hpp"

namespace eqo::provider {

// Google accounts through Google's OAuth 2.0 endpoints.
class GoogleProvider final : public Provider {
 public:
  // An aggregate that `from` fills by position: keep the order of these fields in step with it.
  struct Options {
    std::string authURL;    // authorization endpoint
    std::string tokenURL;   // token endpoint
    std::string revokeURL;  // revocation endpoint
    static Options from(const Endpoints& endpoints);
  };

  GoogleProvider(config::ProviderConfig settings, ProviderDeps deps, Options options);

  std::vector<std::string> defaultScopes() const override;
  Result<std::vector<std::string>> expandScopes(
      const std::vector<std::string>& scopes) const override;
  Result<vault::TokenRecord> login(const ContextPtr& context, const std::string& label,
                                   const LoginRequest& opts) override;
  Result<> logout(const ContextPtr& context, const RecordPtr& record) override;
  std::string name() const override { return "google"; }
  Result<TokenGrant> refresh(const ContextPtr& context, const RecordPtr& record) override;
  RefreshPolicy refreshPolicy() const override;
  Result<TokenGrant> token(const ContextPtr& context, const RecordPtr& record,
                           const std::string& scope) override;

  // The authorization URL for one sign-in.
  Result<std::string> authURL(const std::vector<std::string>& scopes,
                              const std::string& redirectURI, const std::string& state,
                              const std::string& challenge) const;

 private:
  // Used by both sign-in and refresh, so the two present the same client to the same token URL.
  oauth::EndpointConfig endpoint() const;

  // An empty clientId is accepted here and reported by login and authURL as
  // kErrNotConfiguredMissing.
  config::ProviderConfig settings_;
  // The clock and HTTP client are dereferenced directly, so both must be set.
  ProviderDeps deps_;
  Options options_;
};

}  // namespace eqo::provider
