#include "provider/microsoft.hpp"

#include <algorithm>

#include "net/url.hpp"
#include "oauth/claims.hpp"
#include "provider/login_record.hpp"
#include "provider/scope_aliases.hpp"

namespace eqo::provider {
namespace {

// The tenant used when none is chosen. Records store it as an empty string, and refresh turns that
// back into this name.
constexpr const char* kCommonTenant = "common";

// Prefers the sign-in name and falls back to the opaque `sub` last. Returns an empty string when
// the token cannot be parsed or none of the four claims is set; the login still succeeds.
std::string microsoftSubject(const std::string& idToken) {
  auto claims = oauth::parseClaims(idToken);
  if (!claims) return {};
  for (const std::string* candidate :
       {&claims->preferredUsername, &claims->upn, &claims->email, &claims->sub}) {
    if (!candidate->empty()) return *candidate;
  }
  return {};
}

// Public client: the secret in the configuration, if any, is never used.
oauth::EndpointConfig publicEndpoint(const std::string& tokenURL, const std::string& clientId) {
  return {tokenURL, clientId, "", ""};
}

}  // namespace

MicrosoftProvider::Options MicrosoftProvider::Options::from(const Endpoints& endpoints) {
  // Only the login base is set. The two empty strings leave the full-URL overrides unused, so that
  // addresses are derived for each tenant.
  return {endpoints.msLoginBase, "", ""};
}

MicrosoftProvider::MicrosoftProvider(config::ProviderConfig settings, ProviderDeps deps,
                                     Options options)
    : settings_(std::move(settings)), deps_(std::move(deps)), options_(std::move(options)) {}

std::vector<std::string> MicrosoftProvider::defaultScopes() const {
  // Already contains the identity scopes and offline_access, so login adds nothing to this list.
  return {"openid",
          "email",
          "profile",
          "offline_access",
          "User.Read",
          "Mail.ReadWrite",
          "Mail.Send",
          "MailboxSettings.ReadWrite",
          "Calendars.ReadWrite",
          "Contacts.Read",
          "People.Read",
          "User.ReadBasic.All",
          "Chat.ReadWrite",
          "ChatMessage.Send",
          "Team.ReadBasic.All",
          "Channel.ReadBasic.All",
          "ChannelMessage.Send",
          "ChannelMessage.Read.All",
          "OnlineMeetings.ReadWrite",
          "OnlineMeetingRecording.Read.All",
          "OnlineMeetingTranscript.Read.All",
          "Files.ReadWrite.All",
          "Sites.Read.All",
          "Notes.ReadWrite",
          "Tasks.ReadWrite"};
}

Result<std::vector<std::string>> MicrosoftProvider::expandScopes(
    const std::vector<std::string>& scopes) const {
  return expandMicrosoftScopes(scopes);
}

RefreshPolicy MicrosoftProvider::refreshPolicy() const {
  // 24 * 90 hours are the 90 days named in the text; change both together.
  return {std::chrono::hours(1), std::chrono::hours(24 * 90),
          "Microsoft Identity (offline_access): refresh tokens persist 90 days of inactivity. "
          "Each successful refresh resets the window. Conditional-access policies may shorten "
          "this \xE2\x80\x94 admin-controlled. Access tokens last ~1 hour and `eqo call` rotates "
          "them silently."};
}

// A configured full URL wins and ignores the tenant. Otherwise a temporary Endpoints carrying our
// login base builds the address, which keeps the path and the escaping of the tenant in one place.
std::string MicrosoftProvider::tokenURL(const std::string& tenant) const {
  if (!options_.tokenURL.empty()) return options_.tokenURL;
  Endpoints endpoints;
  endpoints.msLoginBase = options_.loginBase;
  return endpoints.msTokenURL(tenant);
}

// Always derived from the login base; there is no full-URL override here.
std::string MicrosoftProvider::deviceCodeURL(const std::string& tenant) const {
  Endpoints endpoints;
  endpoints.msLoginBase = options_.loginBase;
  return endpoints.msDeviceCodeURL(tenant);
}

Result<std::string> MicrosoftProvider::authURL(const std::string& tenant,
                                               const std::vector<std::string>& scopes,
                                               const std::string& redirectURI,
                                               const std::string& state,
                                               const std::string& challenge) const {
  if (settings_.clientId.empty()) return fail(Error(kErrNotConfiguredMissing));
  std::string base = options_.authURL;
  // As with the token URL, an override is taken as it is, without the tenant.
  if (base.empty()) {
    Endpoints endpoints;
    endpoints.msLoginBase = options_.loginBase;
    base = endpoints.msAuthorizeURL(tenant);
  }
  // No parameter asks for offline access, as it does at Google; here that is the job of the
  // offline_access scope.
  return net::withQuery(base, {{"client_id", settings_.clientId},
                               {"code_challenge", challenge},
                               {"code_challenge_method", "S256"},
                               {"redirect_uri", redirectURI},
                               {"response_type", "code"},
                               {"scope", joinScopes(scopes)},
                               {"state", state}});
}

Result<vault::TokenRecord> MicrosoftProvider::login(const ContextPtr& context,
                                                    const std::string& label,
                                                    const LoginRequest& opts) {
  if (settings_.clientId.empty()) return fail(Error(kErrNotConfiguredMissing));
  auto scopes = withIdentityScopes(opts.scopes.empty() ? defaultScopes() : opts.scopes);
  if (std::find(scopes.begin(), scopes.end(), "offline_access") == scopes.end()) {
    scopes.insert(scopes.begin(), "offline_access");
  }
  std::string tenant = !opts.tenant.empty()        ? opts.tenant
                       : !settings_.tenant.empty() ? settings_.tenant
                                                   : kCommonTenant;

  auto response = EQO_TRY(signIn(context, tenant, scopes, opts));

  auto record = signedInRecord("ms", label, microsoftSubject(response.idToken), response, scopes,
                               deps_.clock->now());
  record.tenant = tenant == kCommonTenant ? "" : tenant;
  return record;
}

Result<oauth::TokenResponse> MicrosoftProvider::signIn(const ContextPtr& context,
                                                       const std::string& tenant,
                                                       const std::vector<std::string>& scopes,
                                                       const LoginRequest& opts) {
  if (opts.deviceCode) {
    if (!deps_.runDeviceFlow) return failf("ms: device-code sign-in is not available");
    return deps_.runDeviceFlow(
        context,
        {deviceCodeURL(tenant), publicEndpoint(tokenURL(tenant), settings_.clientId), scopes});
  }
  oauth::FlowConfig flow;
  flow.endpoint = publicEndpoint(tokenURL(tenant), settings_.clientId);
  flow.scopes = scopes;
  flow.signIn = opts.signIn;
  flow.buildAuthURL = [this, tenant, scopes](const std::string& redirectURI,
                                             const std::string& state,
                                             const std::string& challenge) {
    return authURL(tenant, scopes, redirectURI, state, challenge);
  };
  return deps_.runFlow(context, flow);
}

// Sends no request and succeeds for any record, even a null one; the tokens are not revoked at
// Microsoft.
Result<> MicrosoftProvider::logout(const ContextPtr&, const RecordPtr&) {
  return {};
}

// The scope check comes before the refresh, so a scope that was not granted fails without network
// traffic, even when the token is due.
Result<TokenGrant> MicrosoftProvider::token(const ContextPtr& context, const RecordPtr& record,
                                            const std::string& scope) {
  if (!record) return failf("ms: nil record");
  auto expanded = EQO_TRY(expandScopes({scope}));
  EQO_CHECK(checkGranted(*record, expanded, scope));
  return refresh(context, record);
}

Result<TokenGrant> MicrosoftProvider::refresh(const ContextPtr& context, const RecordPtr& record) {
  if (!record) return failf("ms: nil record");
  if (stillValid(*record, deps_.clock->now())) return TokenGrant{record->accessToken, record};
  // The record's own tenant, not the configured one: a login stays where it
  // was made.
  const std::string tenant = record->tenant.empty() ? kCommonTenant : record->tenant;
  auto response =
      EQO_TRY(oauth::refreshToken(*deps_.http, context, record->refreshToken, record->scopes,
                                  publicEndpoint(tokenURL(tenant), settings_.clientId)));
  // The copy keeps the tenant and scopes of the old record, so the next refresh goes to the same
  // place.
  auto next = refreshedRecord(*record, response, deps_.clock->now());
  return TokenGrant{next->accessToken, next};
}

}  // namespace eqo::provider
