/*
 * Settles the service base URLs and builds the Microsoft sign-in addresses from them. Environment
 * values replace the built-in defaults once, when the struct is made; the URL methods then append
 * fixed paths to whatever base is stored.
 */
#include "provider/endpoints.hpp"

#include "net/url.hpp"

namespace eqo::provider {
namespace {

void override(const Environment& env, const char* name, std::string& base) {
  std::string value = env.value(name);
  while (value.ends_with('/')) value.pop_back();
  if (!value.empty()) base = value;
}

}  // namespace

Endpoints Endpoints::fromEnvironment(const Environment& env) {
  Endpoints endpoints;
  override(env, "EQO_GOOGLE_ACCOUNTS_BASE", endpoints.googleAccountsBase);
  override(env, "EQO_GOOGLE_OAUTH2_BASE", endpoints.googleOAuth2Base);
  override(env, "EQO_GOOGLE_OPENID_BASE", endpoints.googleOpenIdBase);
  override(env, "EQO_GOOGLE_PEOPLE_BASE", endpoints.googlePeopleBase);
  override(env, "EQO_GMAIL_BASE", endpoints.gmailBase);
  override(env, "EQO_MS_LOGIN_BASE", endpoints.msLoginBase);
  override(env, "EQO_GRAPH_BASE", endpoints.graphBase);
  return endpoints;
}

// The tenant comes from the command line and the configuration: escaped as
// one path segment so that it cannot point the request elsewhere.
std::string Endpoints::msAuthorizeURL(const std::string& tenant) const {
  return msLoginBase + "/" + net::pathEscape(tenant) + "/oauth2/v2.0/authorize";
}

// Escapes the tenant just as the authorization URL does; a slash in it cannot add a path segment.
std::string Endpoints::msTokenURL(const std::string& tenant) const {
  return msLoginBase + "/" + net::pathEscape(tenant) + "/oauth2/v2.0/token";
}

std::string Endpoints::msDeviceCodeURL(const std::string& tenant) const {
  return msLoginBase + "/" + net::pathEscape(tenant) + "/oauth2/v2.0/devicecode";
}

}  // namespace eqo::provider
