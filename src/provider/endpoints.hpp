#pragma once

#include <string>

#include "util/environment.hpp"

namespace eqo::provider {

// Base URLs (scheme, host, optional port; no trailing slash) of every
// Google and Microsoft service the program talks to. Fixed paths are
// appended to them. The environment can move each one, for national clouds
// and for tests.
struct Endpoints {
  std::string googleAccountsBase = "https://accounts.google.com";
  std::string googleOAuth2Base = "https://oauth2.googleapis.com";
  std::string googleOpenIdBase = "https://openidconnect.googleapis.com";
  std::string googlePeopleBase = "https://people.googleapis.com";
  std::string gmailBase = "https://gmail.googleapis.com";
  std::string msLoginBase = "https://login.microsoftonline.com";
  std::string graphBase = "https://graph.microsoft.com";

  // The defaults, replaced by EQO_GOOGLE_ACCOUNTS_BASE, EQO_GOOGLE_OAUTH2_BASE,
  // EQO_GOOGLE_OPENID_BASE, EQO_GOOGLE_PEOPLE_BASE, EQO_GMAIL_BASE,
  // EQO_MS_LOGIN_BASE and EQO_GRAPH_BASE where those are set and not empty.
  static Endpoints fromEnvironment(const Environment& env);

  std::string googleAuthURL() const { return googleAccountsBase + "/o/oauth2/v2/auth"; }
  std::string googleTokenURL() const { return googleOAuth2Base + "/token"; }
  std::string googleRevokeURL() const { return googleOAuth2Base + "/revoke"; }
  std::string googleUserinfoURL() const { return googleOpenIdBase + "/v1/userinfo"; }
  std::string msAuthorizeURL(const std::string& tenant) const;
  std::string msTokenURL(const std::string& tenant) const;
  std::string msDeviceCodeURL(const std::string& tenant) const;
};

}  // namespace eqo::provider
