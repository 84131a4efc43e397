#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::oauth {

inline constexpr Sentinel kErrInvalidGrant{"invalid_grant"};
inline constexpr Sentinel kErrInvalidScope{"invalid_scope"};
// The provider refused the grant or the client outright (invalid_grant,
// invalid_client, unauthorized_client): asking again cannot help, only a new
// sign-in or other client settings can.
inline constexpr Sentinel kErrGrantRejected{"grant rejected by the provider"};

// A successful answer of the token endpoint.
struct TokenResponse {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;  // seconds
  std::string scope;           // space-separated
  std::string idToken;
  std::string tokenType;
};

// Where and as whom tokens are requested. An empty clientSecret is never sent.
struct EndpointConfig {
  std::string tokenURL;
  std::string clientID;
  std::string redirectURI;
  std::string clientSecret;
};

// The `error` and `error_description` of an OAuth error answer.
struct ErrorAnswer {
  std::string error;
  std::string description;
};

// The error answer in `body`; nullopt unless it is a JSON object with a
// non-empty `error`.
std::optional<ErrorAnswer> parseErrorAnswer(const std::string& body);

// A successful token answer ("decode token response: …" otherwise).
Result<TokenResponse> decodeTokenResponse(const std::string& body);

// What a token endpoint's answer of `status` (400 or above) means:
// kErrInvalidGrant or kErrInvalidScope with the description, "token endpoint
// error: <error>: <description>", or "token endpoint http <status>".
// Refusals of the grant or the client are also marked kErrGrantRejected.
Error tokenEndpointError(int status, const std::string& body);

// POSTs `form` to a token endpoint under the 30-second request limit and
// gives back the answer whatever its status ("token endpoint request
// failed: …" when none arrives).
Result<net::Response> postTokenForm(net::HttpClient& http, const ContextPtr& context,
                                    const std::string& tokenURL,
                                    const std::map<std::string, std::string>& form);

// Trades an authorization code (with its PKCE verifier) for tokens.
Result<TokenResponse> exchangeCode(net::HttpClient& http, const ContextPtr& context,
                                   const std::string& code, const std::string& verifier,
                                   const EndpointConfig& endpoint);

// Asks for a fresh access token. When the answer carries no refresh token,
// the one sent is returned in its place.
Result<TokenResponse> refreshToken(net::HttpClient& http, const ContextPtr& context,
                                   const std::string& refreshToken,
                                   const std::vector<std::string>& scopes,
                                   const EndpointConfig& endpoint);

}  // namespace eqo::oauth
