#pragma once

#include <string>
#include <vector>

#include "identity/model.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "provider/registry.hpp"
#include "provider/stored_token.hpp"
#include "util/json_output.hpp"
#include "vault/token_record.hpp"

namespace eqo::health {

// One handle's verdict. OAuth logins judge themselves `ok`, `token_expired`,
// `wrong_account` or `unknown`; identities bring their adapter's words.
struct HealthReport {
  std::string handle;
  std::string health;
  std::string evidence;
  std::string fix;  // omitted from JSON when empty
};

Json toJson(const HealthReport& report);
HealthReport fromIdentityReport(const identity::Report& report);

// The account a bearer token belongs to, asked of the provider's identity
// endpoint (Google's OpenID userinfo, Microsoft Graph /me).
Result<std::string> liveAccount(const ContextPtr& context, net::HttpClient& http,
                                const provider::Endpoints& endpoints,
                                const std::string& providerName, const std::string& accessToken);

struct OAuthHealthDeps {
  provider::Registry& providers;
  provider::StoredToken& tokens;
  net::HttpClient& http;
};

// Proves a stored login live: a forced refresh at the provider (the new
// tokens are stored), then the identity endpoint names the account. Never
// fails; what went wrong is the verdict's evidence.
HealthReport checkOAuthHealth(const ContextPtr& context, const OAuthHealthDeps& deps,
                              const vault::TokenRecord& record);

// The verdicts on every stored login, then on every identity whose adapter
// checks its health (10 s each); `started` is when the whole check began.
std::vector<HealthReport> checkAllHealth(const ContextPtr& context, const OAuthHealthDeps& deps,
                                         const std::vector<vault::TokenRecord>& logins,
                                         const identity::Registry& identities, TimePoint started);

}  // namespace eqo::health
