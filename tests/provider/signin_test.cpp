// Whole browser sign-ins: the real flow, the real browser opener running
// the fake browser as BROWSER, and the fake provider on loopback.
#include <sstream>

#include <gtest/gtest.h>

#include "net/curl_http_client.hpp"
#include "net/url.hpp"
#include "oauth/browser.hpp"
#include "oauth/flow.hpp"
#include "oauth/token_endpoint.hpp"
#include "provider/google.hpp"
#include "provider/microsoft.hpp"
#include "provider/registry.hpp"
#include "support/fake_oauth.hpp"
#include "support/temp_dir.hpp"

namespace eqo::provider {
namespace {

using testing::FakeOAuth;
using testing::TempDir;

// The members are declared in the order they depend on each other, because C++ initialises them in
// that order whatever the initialiser list says. GoogleTest builds a fresh fixture for each test,
// so request counts, the browser log and the fake provider's settings start anew.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest()
      : env_(fakeEnv()),
        browser_(env_),
        flow_(http_, browser_, err_, std::chrono::milliseconds(50)),
        endpoints_(Endpoints::fromEnvironment(env_)) {}

  // Runs while env_ is being initialised, so it may only touch fake_ and dir_, which are declared
  // before env_. Using a later member here would read an object that does not exist yet.
  Environment fakeEnv() {
    auto vars = fake_.endpointEnv();
    vars["BROWSER"] = testing::fakeBrowserPath();
    vars["FAKE_BROWSER_LOG"] = dir_.file("browser.log");
    vars["PATH"] = "/usr/bin:/bin";
    return Environment(vars);
  }

  // The pointers refer to fixture members, so a provider built from them must not outlive the
  // fixture. Providers local to a test body meet this.
  ProviderDeps deps() { return {&http_, &clock_, flow_.runner()}; }

  // Query parameters of the authorization URL the browser was sent to.
  net::QueryPairs authQuery() {
    // Only the text before the first newline counts, so a test with several logged sign-ins would
    // see the first one. Without a newline, find returns npos and substr yields the whole log.
    std::string log = dir_.read("browser.log");
    std::string url = log.substr(0, log.find('\n'));
    return net::parseQuery(net::queryOf(url));
  }

  FakeOAuth fake_;
  TempDir dir_;
  Environment env_;
  net::CurlHttpClient http_;
  SystemClock clock_;
  std::ostringstream err_;
  oauth::SystemBrowser browser_;
  oauth::Flow flow_;
  Endpoints endpoints_;
  // The 30 seconds start when the fixture is built and are shared by every call a test makes with
  // this context.
  ContextPtr context_ = Context::withTimeout(Context::background(), std::chrono::seconds(30));
};

TEST_F(SignInTest, GoogleSignInRefreshAndRevoke) {
  // The granted scopes differ from the requested ones on purpose: profile and gmail.readonly are
  // missing, and one scope nobody asked for is added.
  fake_.control({{"claims", {{"sub", "g-123"}, {"email", "ada@example.com"}}},
                 {"granted_scope", "openid email https://extra/scope"}});
  GoogleProvider google({"gid", "gsecret", "", ""}, deps(),
                        GoogleProvider::Options::from(endpoints_));
  // Read before the sign-in so that it is a lower bound for the record's issue time.
  auto before = clock_.now();
  auto record = google.login(context_, "work",
                             {"", {"https://www.googleapis.com/auth/gmail.readonly"}, false});
  ASSERT_TRUE(record) << record.error().message() << "\n" << err_.str();

  EXPECT_EQ(record->handle, "google:work");
  EXPECT_EQ(record->subject, "ada@example.com");
  EXPECT_TRUE(record->tenant.empty());
  EXPECT_FALSE(record->refreshToken.empty());
  // The result is a union: the four requested scopes in request order, then the granted one not
  // yet listed. openid and email are in both lists but appear once, and profile stays although the
  // grant left it out.
  EXPECT_EQ(record->scopes,
            (std::vector<std::string>{"openid", "email", "profile",
                                      "https://www.googleapis.com/auth/gmail.readonly",
                                      "https://extra/scope"}));
  EXPECT_GE(record->issuedAt, before);
  // 3600 - 30 gives 3570 seconds. Both times come from the same record, so the difference is exact
  // however long the sign-in took.
  EXPECT_EQ(record->expiresAt - record->issuedAt, std::chrono::seconds(3600 - 30));

  auto query = authQuery();
  // Google issues a refresh token only for offline access, and the consent prompt makes it issue
  // one again for an account that has already agreed.
  EXPECT_EQ(net::firstValue(query, "access_type"), "offline");
  EXPECT_EQ(net::firstValue(query, "prompt"), "consent select_account");
  EXPECT_EQ(net::firstValue(query, "client_id"), "gid");
  // The extra scope is absent here: it entered the record from the token response, not from the
  // request.
  EXPECT_EQ(net::firstValue(query, "scope"),
            "openid email profile https://www.googleapis.com/auth/gmail.readonly");
  // Index 0 is the code exchange, the only token request so far; the refresh below comes after it.
  auto exchange = fake_.requestsTo("/token")[0]["form"];
  EXPECT_EQ(exchange["client_secret"], "gsecret");
  EXPECT_EQ(exchange["grant_type"], "authorization_code");
  EXPECT_NE(err_.str().find("Open this URL to continue sign-in:"), std::string::npos);

  // Due for refresh: the token endpoint is asked, the refresh token kept.
  auto stale = std::make_shared<vault::TokenRecord>(*record);
  // Only the copy is made stale, so record keeps the first access token for the comparisons below.
  stale->expiresAt = clock_.now();
  auto grant = google.refresh(context_, stale);
  ASSERT_TRUE(grant) << grant.error().message();
  // This compares pointers: a refresh has to return a new record object, not the one it was given.
  EXPECT_NE(grant->record, stale);
  EXPECT_NE(grant->accessToken, record->accessToken);
  EXPECT_EQ(grant->record->refreshToken, record->refreshToken);
  EXPECT_EQ(fake_.count("refresh"), 1);

  ASSERT_TRUE(google.logout(context_, grant->record));
  // The list must hold exactly one entry, the refresh token; revoking the access token as well
  // would fail here.
  EXPECT_EQ(fake_.state()["revoked"], nlohmann::json::array({record->refreshToken}));
  // Revoked: the next refresh is rejected as invalid_grant.
  auto rejected = google.refresh(context_, stale);
  // stale still carries the revoked refresh token and is still due, so this call has to go to the
  // endpoint again.
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().is(oauth::kErrInvalidGrant)) << rejected.error().message();
}

TEST_F(SignInTest, MicrosoftSignInAsPublicClientUnderTenant) {
  // email and preferred_username differ so that the subject check shows which claim wins for
  // Microsoft.
  fake_.control(
      {{"claims", {{"sub", "m-1"}, {"email", "e@x"}, {"preferred_username", "pu@corp"}}}});
  MicrosoftProvider ms({"mid", "must-not-be-sent", "", "configured-tenant"}, deps(),
                       MicrosoftProvider::Options::from(endpoints_));
  // The tenant given at sign-in must override "configured-tenant", both in the stored record and
  // in the token path checked below.
  auto record = ms.login(context_, "corp", {"tenant-42", {"Mail.Read"}, false});
  ASSERT_TRUE(record) << record.error().message() << "\n" << err_.str();
  EXPECT_EQ(record->handle, "ms:corp");
  EXPECT_EQ(record->subject, "pu@corp");
  EXPECT_EQ(record->tenant, "tenant-42");
  EXPECT_EQ(net::firstValue(authQuery(), "scope"), "offline_access openid email profile Mail.Read");
  EXPECT_EQ(net::firstValue(authQuery(), "prompt"), "");

  auto stale = std::make_shared<vault::TokenRecord>(*record);
  // A zero expiry counts as due, so refresh must ask the endpoint and not reuse the stored access
  // token.
  stale->expiresAt = kZeroTime;
  ASSERT_TRUE(ms.refresh(context_, stale));
  auto tokenRequests = fake_.requestsTo("/tenant-42/oauth2/v2.0/token");
  // Two requests are expected, the code exchange and the refresh. The assertion also keeps the
  // loop below from passing on an empty list.
  ASSERT_EQ(tokenRequests.size(), 2u);
  for (const auto& request : tokenRequests) {
    EXPECT_FALSE(request["form"].contains("client_secret")) << request.dump();
  }
  // Logout has to succeed without any revoke request, unlike the Google one.
  ASSERT_TRUE(ms.logout(context_, stale));
  EXPECT_EQ(fake_.count("revoke"), 0);
}

TEST_F(SignInTest, MicrosoftWithoutTenantUsesCommonAndStoresEmptyTenant) {
  fake_.control({{"claims", {{"sub", "m-2"}, {"email", "personal@outlook.com"}}}});
  MicrosoftProvider ms({"mid", "", "", ""}, deps(), MicrosoftProvider::Options::from(endpoints_));
  // Empty options mean no tenant and no scopes, so the provider falls back to "common" and to its
  // default scopes.
  auto record = ms.login(context_, "home", {});
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->tenant, "");
  EXPECT_EQ(record->subject, "personal@outlook.com");
  EXPECT_EQ(fake_.requestsTo("/common/oauth2/v2.0/authorize").size(), 1u);
  EXPECT_EQ(record->scopes.front(), "openid");
  // Pins the size of the default scope list as stored; changing the defaults means changing this
  // number.
  EXPECT_EQ(record->scopes.size(), 25u);

  // A later refresh goes to common again, whatever is configured now.
  MicrosoftProvider reconfigured({"mid", "", "", "other"}, deps(),
                                 MicrosoftProvider::Options::from(endpoints_));
  auto stale = std::make_shared<vault::TokenRecord>(*record);
  stale->expiresAt = kZeroTime;
  ASSERT_TRUE(reconfigured.refresh(context_, stale));
  // One exchange plus one refresh. Had the refresh used the configured "other", this path would
  // have been asked only once.
  EXPECT_EQ(fake_.requestsTo("/common/oauth2/v2.0/token").size(), 2u);
}

TEST_F(SignInTest, DeniedConsentAndTamperedStateFailTheSignIn) {
  GoogleProvider google({"gid", "", "", ""}, deps(), GoogleProvider::Options::from(endpoints_));
  fake_.control({{"authorize_error", "access_denied"}});
  auto denied = google.login(context_, "work", {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "oauth error: access_denied");

  // The denial is cleared explicitly so that the second sign-in gets as far as the state check.
  fake_.control({{"authorize_error", ""}, {"tamper_state", true}});
  auto forged = google.login(context_, "work", {});
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message(), "state mismatch (possible CSRF)");
  // Covers both attempts: neither a denial nor a wrong state may lead to a code exchange.
  EXPECT_EQ(fake_.count("exchange"), 0);
}

TEST_F(SignInTest, UnreadableIdTokenStillSignsInWithoutSubject) {
  // A JWT has three parts separated by dots and this has two, so no claims can be read from it.
  // The sign-in must still succeed, with an empty subject.
  fake_.control({{"id_token", "only.two"}});
  GoogleProvider google({"gid", "", "", ""}, deps(), GoogleProvider::Options::from(endpoints_));
  auto record = google.login(context_, "work", {});
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->subject, "");
}

TEST_F(SignInTest, TokenEndpointFailuresReachTheCaller) {
  GoogleProvider google({"gid", "", "", ""}, deps(), GoogleProvider::Options::from(endpoints_));
  // A JSON error body must keep its OAuth error kind and give a message of the form "error:
  // description".
  fake_.control(
      {{"token_failure",
        {{"status", 400}, {"error", "invalid_scope"}, {"error_description", "bad scope"}}}});
  auto scoped = google.login(context_, "work", {});
  ASSERT_FALSE(scoped);
  EXPECT_TRUE(scoped.error().is(oauth::kErrInvalidScope));
  EXPECT_EQ(scoped.error().message(), "invalid_scope: bad scope");

  // An HTML body carries no OAuth error, so the message falls back to the HTTP status.
  fake_.control({{"token_failure", {{"status", 502}, {"html", true}}}});
  auto html = google.login(context_, "work", {});
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), "token endpoint http 502");
}

TEST_F(SignInTest, CancelledContextEndsWaitingSignIn) {
  // The browser is a program that does nothing: only the context ends it.
  dir_.write("idle-browser", "#!/bin/sh\nexit 0\n", 0755);
  Environment idle(std::map<std::string, std::string>{{"BROWSER", dir_.file("idle-browser")}});
  oauth::SystemBrowser browser(idle);
  // The fixture's flow_ is bound to the fake browser, which would complete the sign-in, so this
  // test needs a flow around the idle one.
  oauth::Flow flow(http_, browser, err_, std::chrono::milliseconds(0));
  GoogleProvider google({"gid", "", "", ""}, {&http_, &clock_, flow.runner()},
                        GoogleProvider::Options::from(endpoints_));
  // A deadline of its own, since waiting on context_ would take up to 30 seconds.
  auto context = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
  auto record = google.login(context, "work", {});
  ASSERT_FALSE(record);
  EXPECT_TRUE(record.error().is(kErrDeadlineExceeded)) << record.error().message();
}

}  // namespace
}  // namespace eqo::provider
