/*
 * Signs in to Google, renews access tokens and revokes logins over OAuth 2.0 with PKCE. Login
 * hands the injected flow a callback to authURL and turns the flow's response into a record. Token
 * checks the scope and then relies on refresh, which contacts the token endpoint only when the
 * stored access token is no longer valid. Nothing is saved here: new records go back to the
 * caller, whose job it is to keep them.
 */
#include "provider/google.hpp"

#include "net/request_body.hpp"
#include "net/url.hpp"
#include "oauth/claims.hpp"
#include "provider/login_record.hpp"
#include "provider/scope_aliases.hpp"

namespace eqo::provider {
namespace {

// The account name for the record: the first non-empty claim of email, upn and sub. An ID token
// that cannot be parsed gives an empty name instead of failing a sign-in that has already
// succeeded.
std::string googleSubject(const std::string& idToken) {
  auto claims = oauth::parseClaims(idToken);
  if (!claims) return {};
  for (const std::string* candidate : {&claims->email, &claims->upn, &claims->sub}) {
    if (!candidate->empty()) return *candidate;
  }
  return {};
}

}  // namespace

GoogleProvider::Options GoogleProvider::Options::from(const Endpoints& endpoints) {
  // Filled by position with three strings, so two swapped URLs would still compile.
  return {endpoints.googleAuthURL(), endpoints.googleTokenURL(), endpoints.googleRevokeURL()};
}

GoogleProvider::GoogleProvider(config::ProviderConfig settings, ProviderDeps deps, Options options)
    : settings_(std::move(settings)), deps_(std::move(deps)), options_(std::move(options)) {}

std::vector<std::string> GoogleProvider::defaultScopes() const {
  // The identity scopes are OpenID names and stay bare; the ones below are API scopes and need
  // Google's prefix.
  std::vector<std::string> scopes{"openid", "email", "profile"};
  for (const char* alias :
       {"gmail.modify", "calendar", "contacts.readonly", "contacts.other.readonly", "drive",
        "tasks", "spreadsheets.readonly", "presentations.readonly", "documents.readonly",
        "forms.body.readonly", "forms.responses.readonly"}) {
    scopes.push_back(std::string(kGoogleScopePrefix) + alias);
  }
  return scopes;
}

Result<std::vector<std::string>> GoogleProvider::expandScopes(
    const std::vector<std::string>& scopes) const {
  return expandGoogleScopes(scopes);
}

RefreshPolicy GoogleProvider::refreshPolicy() const {
  // The durations repeat what the note tells the user, one hour for access tokens and 7 days for
  // refresh tokens in Testing mode, so change them together.
  return {std::chrono::hours(1), std::chrono::hours(24 * 7),
          "Google OAuth Testing-mode app: refresh tokens expire 7 days after issuance. Promote "
          "the app to In Production in GCP console to remove the limit (subject to Google's "
          "verification process). Access tokens last ~1 hour and `eqo call` rotates them "
          "silently."};
}

oauth::EndpointConfig GoogleProvider::endpoint() const {
  return {options_.tokenURL, settings_.clientId, "", settings_.clientSecret};
}

Result<std::string> GoogleProvider::authURL(const std::vector<std::string>& scopes,
                                            const std::string& redirectURI,
                                            const std::string& state,
                                            const std::string& challenge) const {
  if (settings_.clientId.empty()) return fail(Error(kErrNotConfiguredMissing));
  // Google issues a refresh token only for offline access, and asking for consent each time makes
  // it issue one again for an account that has already agreed. S256 means `challenge` must be the
  // hashed verifier, not the verifier itself.
  return net::withQuery(options_.authURL, {{"access_type", "offline"},
                                           {"client_id", settings_.clientId},
                                           {"code_challenge", challenge},
                                           {"code_challenge_method", "S256"},
                                           {"prompt", "consent select_account"},
                                           {"redirect_uri", redirectURI},
                                           {"response_type", "code"},
                                           {"scope", joinScopes(scopes)},
                                           {"state", state}});
}

Result<vault::TokenRecord> GoogleProvider::login(const ContextPtr& context,
                                                 const std::string& label,
                                                 const LoginRequest& opts) {
  // Fails before the flow starts, although authURL makes the same check, so that no sign-in is
  // begun without a client.
  if (settings_.clientId.empty()) return fail(Error(kErrNotConfiguredMissing));
  auto scopes = withIdentityScopes(opts.scopes.empty() ? defaultScopes() : opts.scopes);

  oauth::FlowConfig flow;
  flow.endpoint = endpoint();
  flow.scopes = scopes;
  flow.signIn = opts.signIn;
  // Copies the scopes, because they are needed again for the record, but captures `this` as a
  // pointer: the provider must outlive the flow.
  flow.buildAuthURL = [this, scopes](const std::string& redirectURI, const std::string& state,
                                     const std::string& challenge) {
    return authURL(scopes, redirectURI, state, challenge);
  };
  auto response = EQO_TRY(deps_.runFlow(context, flow));

  return signedInRecord("google", label, googleSubject(response.idToken), response, scopes,
                        deps_.clock->now());
}

Result<TokenGrant> GoogleProvider::token(const ContextPtr& context, const RecordPtr& record,
                                         const std::string& scope) {
  // Must come first, since the scope check dereferences the record.
  if (!record) return failf("google: nil record");
  // A short alias is expanded before it is compared with the grant; the caller's own spelling is
  // passed along as well.
  auto expanded = EQO_TRY(expandScopes({scope}));
  EQO_CHECK(checkGranted(*record, expanded, scope));
  return refresh(context, record);
}

Result<TokenGrant> GoogleProvider::refresh(const ContextPtr& context, const RecordPtr& record) {
  if (!record) return failf("google: nil record");
  // Hands back the same record pointer and makes no request. Past this point the caller gets a new
  // record, and the one passed in stays unchanged.
  if (stillValid(*record, deps_.clock->now())) return TokenGrant{record->accessToken, record};
  auto response = EQO_TRY(
      oauth::refreshToken(*deps_.http, context, record->refreshToken, record->scopes, endpoint()));
  auto next = refreshedRecord(*record, response, deps_.clock->now());
  return TokenGrant{next->accessToken, next};
}

Result<> GoogleProvider::logout(const ContextPtr& context, const RecordPtr& record) {
  // With no refresh token there is nothing to revoke, so this counts as success and logging out an
  // empty record does not fail.
  if (!record || record->refreshToken.empty()) return {};
  net::Request request;
  request.method = "POST";
  request.url = options_.revokeURL;
  // Sends the refresh token, not the access token: revoking it ends the whole grant at Google.
  net::setFormBody(request, {{"token", record->refreshToken}});
  auto response = EQO_TRY(deps_.http->send(context, request));
  // The HTTP client reports only a missing answer as an error, so a refusal has to be read from
  // the status.
  if (response.status >= 400) return failf("google: revoke returned {}", response.status);
  return {};
}

}  // namespace eqo::provider
