/*
 * Builds form requests for an OAuth token endpoint and turns the answers into tokens or classified
 * errors. exchangeCode and refreshToken fill a form and pass it to postForm, which sends it
 * through postTokenForm and picks the decoder by status: tokenEndpointError from 400 up,
 * decodeTokenResponse below. Both paths parse JSON with exceptions turned off, so a malformed body
 * comes back as a value to test. Nothing is kept between calls.
 */
#include "oauth/token_endpoint.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "net/request_body.hpp"
#include "util/json_member.hpp"
#include "util/quote.hpp"

namespace eqo::oauth {
namespace {

using Form = std::map<std::string, std::string>;

constexpr auto kTokenRequestLimit = std::chrono::seconds(30);

// An absent member yields T{}, an empty string for the callers below, while one of another type is
// an error. Callers therefore can't tell absent from empty.
template <typename T>
Result<T> member(const nlohmann::json& object, const char* name) {
  auto value = optionalMember<T>(object, name);
  if (!value) return failf("member {} has the wrong type", name);
  return value->value_or(T{});
}

// `expires_in` in whole seconds. A number outside the int64 range saturates
// instead of wrapping; the login record caps the lifetime anyway.
Result<std::int64_t> lifetimeMember(const nlohmann::json& object) {
  auto it = object.find("expires_in");
  if (it == object.end() || it->is_null()) return 0;
  constexpr auto kLongest = std::numeric_limits<std::int64_t>::max();
  // The unsigned test has to come first: nlohmann counts unsigned numbers as integers too, and
  // reading 18446744073709551615 as int64 would give -1. The min turns it into 9223372036854775807
  // instead.
  if (it->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(it->get<std::uint64_t>(), static_cast<std::uint64_t>(kLongest)));
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Fractions and integers too long for 64 bits arrive as doubles. Converting one outside the
  // int64 range is undefined in C++, so the clamp comes before the cast, which then drops the
  // fraction: 3599.9 gives 3599 and 1e30 gives 2^62.
  if (it->is_number_float() && !std::isnan(it->get<double>())) {
    // 2^62 is exact as a double and far beyond any lifetime.
    constexpr double kBound = 4611686018427387904.0;
    return static_cast<std::int64_t>(std::clamp(it->get<double>(), -kBound, kBound));
  }
  return failf("member expires_in has the wrong type");
}

}  // namespace

Result<TokenResponse> decodeTokenResponse(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return failf("decode token response: invalid JSON");
  if (!parsed.is_object()) return failf("decode token response: not a JSON object");
  TokenResponse response;
  auto text = [&](const char* name, std::string& into) -> Result<> {
    auto value = member<std::string>(parsed, name);
    if (!value) return fail(wrapf(value.error(), "decode token response"));
    into = std::move(*value);
    return {};
  };
  EQO_CHECK(text("access_token", response.accessToken));
  EQO_CHECK(text("refresh_token", response.refreshToken));
  EQO_CHECK(text("scope", response.scope));
  EQO_CHECK(text("id_token", response.idToken));
  EQO_CHECK(text("token_type", response.tokenType));
  auto expires = lifetimeMember(parsed);
  if (!expires) return fail(wrapf(expires.error(), "decode token response"));
  response.expiresIn = *expires;
  return response;
}

std::optional<ErrorAnswer> parseErrorAnswer(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto code = member<std::string>(parsed, "error");
  auto description = member<std::string>(parsed, "error_description");
  // A missing description is accepted as empty, but one of the wrong type rejects the whole
  // answer, and tokenEndpointError falls back to the bare HTTP status.
  if (!code || !description || code->empty()) return std::nullopt;
  // Both end up in one-line failure messages (Microsoft's description spans
  // lines with trace and correlation ids).
  return ErrorAnswer{singleLine(*code), singleLine(*description)};
}

Error tokenEndpointError(int status, const std::string& body) {
  auto answer = parseErrorAnswer(body);
  if (!answer) return errorf("token endpoint http {}", status);
  // The sentinel is attached as the cause and kErrGrantRejected as a mark, so a caller can test
  // for the exact refusal or for the wider group.
  if (answer->error == kErrInvalidGrant.text) {
    return Error::withCause(fmt::format("{}: {}", kErrInvalidGrant.text, answer->description),
                            Error(kErrInvalidGrant))
        .mark(kErrGrantRejected);
  }
  if (answer->error == kErrInvalidScope.text) {
    return Error::withCause(fmt::format("{}: {}", kErrInvalidScope.text, answer->description),
                            Error(kErrInvalidScope));
  }
  Error error = errorf("token endpoint error: {}: {}", answer->error, answer->description);
  if (answer->error == "invalid_client" || answer->error == "unauthorized_client") {
    return std::move(error).mark(kErrGrantRejected);
  }
  return error;
}

Result<net::Response> postTokenForm(net::HttpClient& http, const ContextPtr& context,
                                    const std::string& tokenURL, const Form& form) {
  net::Request request;
  request.method = "POST";
  request.url = tokenURL;
  net::setFormBody(request, form);
  request.headers.emplace_back("Accept", "application/json");

  auto limited = Context::withTimeout(context, kTokenRequestLimit);
  auto response = http.send(limited, request);
  if (!response) return fail(wrapf(response.error(), "token endpoint request failed"));
  return response;
}

namespace {

Result<TokenResponse> postForm(net::HttpClient& http, const ContextPtr& context,
                               const std::string& tokenURL, const Form& form) {
  auto response = EQO_TRY(postTokenForm(http, context, tokenURL, form));
  if (response.status >= 400) return fail(tokenEndpointError(response.status, response.body));
  return decodeTokenResponse(response.body);
}

}  // namespace

Result<TokenResponse> exchangeCode(net::HttpClient& http, const ContextPtr& context,
                                   const std::string& code, const std::string& verifier,
                                   const EndpointConfig& endpoint) {
  // The endpoint compares redirect_uri with the one in the authorization request and checks the
  // verifier against the challenge sent there, so both must be the values that sign-in began with.
  Form form{{"grant_type", "authorization_code"},
            {"code", code},
            {"code_verifier", verifier},
            {"client_id", endpoint.clientID},
            {"redirect_uri", endpoint.redirectURI}};
  if (!endpoint.clientSecret.empty()) form["client_secret"] = endpoint.clientSecret;
  return postForm(http, context, endpoint.tokenURL, form);
}

Result<TokenResponse> refreshToken(net::HttpClient& http, const ContextPtr& context,
                                   const std::string& refreshToken,
                                   const std::vector<std::string>& scopes,
                                   const EndpointConfig& endpoint) {
  Form form{{"grant_type", "refresh_token"},
            {"refresh_token", refreshToken},
            {"client_id", endpoint.clientID}};
  if (!endpoint.clientSecret.empty()) form["client_secret"] = endpoint.clientSecret;
  // Scopes are joined with single spaces, as OAuth wants: {"a", "b"} becomes "a b". Without scopes
  // the member is left out, which asks for those already granted.
  if (!scopes.empty()) {
    std::string joined;
    for (const auto& scope : scopes) {
      if (!joined.empty()) joined += ' ';
      joined += scope;
    }
    form["scope"] = joined;
  }
  auto response = EQO_TRY(postForm(http, context, endpoint.tokenURL, form));
  // Providers may omit the refresh token when the old one stays valid; filling it in lets a caller
  // store the response whole without losing its means to renew.
  if (response.refreshToken.empty()) response.refreshToken = refreshToken;
  return response;
}

}  // namespace eqo::oauth
