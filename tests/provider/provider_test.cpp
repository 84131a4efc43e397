/*
 * Tests the Google and Microsoft providers, the registry that builds them from configuration,
 * scope aliases, endpoint overrides and expiry arithmetic. ProviderTest replaces the outside
 * world: a local server answers token and revocation requests, a fixed clock supplies the time,
 * and a callback stands in for the interactive flow, recording what it was asked to do. Tests then
 * compare the returned grant or error with the counters and the last form received, which shows
 * whether a request was made as well as what it held.
 */
#include <gtest/gtest.h>

#include <limits>

#include "net/curl_http_client.hpp"
#include "net/url.hpp"
#include "provider/google.hpp"
#include "provider/login_record.hpp"
#include "provider/microsoft.hpp"
#include "provider/registry.hpp"
#include "provider/scope_aliases.hpp"
#include "support/http_test_server.hpp"
#include "util/rfc3339.hpp"

namespace eqo::provider {
namespace {

using namespace std::chrono_literals;

// Time stands still, so expiry times can be compared exactly instead of within a tolerance.
class FixedClock final : public Clock {
 public:
  TimePoint now() const override { return at; }
  TimePoint at = TimePoint(std::chrono::seconds(1'800'000'000));
};

// Answers token requests and revocations; counts them.
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer has no refresh token, so a refreshed record must carry over the one it had.
    server_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++tokenCalls_;
      lastForm_ = net::parseQuery(req.body);
      res.set_content(R"({"access_token":"fresh","expires_in":3600})", "application/json");
    });
    // The status comes from revokeStatus_, which a test changes to make the revocation fail.
    server_.server().Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
      ++revokeCalls_;
      lastForm_ = net::parseQuery(req.body);
      lastContentType_ = req.get_header_value("Content-Type");
      res.status = revokeStatus_;
    });
    server_.start();
  }

  ProviderDeps deps() {
    // Takes the place of the interactive sign-in: it stores the configuration it is given and
    // returns flowResult_, so a login in these tests opens no browser. It captures this, so
    // providers must not outlive the fixture.
    return {&http_, &clock_, [this](const ContextPtr&, const oauth::FlowConfig& config) {
              flows_.push_back(config);
              return flowResult_;
            }};
  }
  // Builds a new provider on each call, with all three endpoints on the test server.
  GoogleProvider google(std::string clientId = "gid") {
    return GoogleProvider({clientId, "gsecret", "", ""}, deps(),
                          {server_.url("/auth"), server_.url("/token"), server_.url("/revoke")});
  }
  // The third endpoint value sends token requests to /token on the test server, whatever URL the
  // tenant would lead to.
  MicrosoftProvider microsoft(std::string clientId = "mid") {
    return MicrosoftProvider({clientId, "secret", "", ""}, deps(),
                             {server_.url(""), "", server_.url("/token")});
  }
  // The expiry is relative to the fixed clock, so record(30s) has exactly 30 seconds left whenever
  // the test runs. The Microsoft tests use these records too, despite the provider name.
  RecordPtr record(std::chrono::seconds left, std::vector<std::string> scopes = {}) {
    auto r = std::make_shared<vault::TokenRecord>();
    r->provider = "google";
    r->refreshToken = "rt";
    r->accessToken = "stored";
    r->expiresAt = clock_.at + left;
    r->scopes = std::move(scopes);
    return r;
  }

  testing::HttpTestServer server_;
  net::CurlHttpClient http_;
  FixedClock clock_;
  std::vector<oauth::FlowConfig> flows_;
  Result<oauth::TokenResponse> flowResult_ = oauth::TokenResponse{"at", "rt", 3600, "", "", ""};
  int tokenCalls_ = 0, revokeCalls_ = 0, revokeStatus_ = 200;
  net::QueryPairs lastForm_;
  std::string lastContentType_;
  ContextPtr context_ = Context::background();
};

TEST_F(ProviderTest, RefreshReturnsSameRecordWhileMoreThan30SecondsRemain) {
  auto google = this->google();
  // One second over the margin. The record has to come back as the same object, without a request.
  auto fresh = record(31s);
  auto grant = google.refresh(context_, fresh);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->record, fresh);
  EXPECT_EQ(grant->accessToken, "stored");
  EXPECT_EQ(tokenCalls_, 0);

  // At exactly 30 seconds the token already counts as due, so the comparison must be strict.
  auto due = record(30s, {"openid", "https://x/y"});
  grant = google.refresh(context_, due);
  ASSERT_TRUE(grant) << grant.error().message();
  // Refreshing yields a new record and leaves the old one as it was, for others who may still hold
  // it.
  EXPECT_NE(grant->record, due);
  EXPECT_EQ(grant->accessToken, "fresh");
  EXPECT_EQ(grant->record->refreshToken, "rt");
  EXPECT_EQ(grant->record->issuedAt, clock_.at);
  // The answer grants 3600 seconds and the record keeps 3600 - 30 = 3570, so a token is treated as
  // expired a little early.
  EXPECT_EQ(grant->record->expiresAt, clock_.at + 3570s);
  EXPECT_EQ(grant->record->scopes, due->scopes);
  EXPECT_EQ(tokenCalls_, 1);
  // The form is parsed before it is stored, so the scopes show as decoded text joined by a space.
  EXPECT_EQ(net::firstValue(lastForm_, "scope"), "openid https://x/y");
  EXPECT_EQ(net::firstValue(lastForm_, "client_secret"), "gsecret");
}

TEST_F(ProviderTest, NilRecordsAreErrors) {
  EXPECT_EQ(google().refresh(context_, nullptr).error().message(), "google: nil record");
  EXPECT_EQ(google().token(context_, nullptr, "drive").error().message(), "google: nil record");
  EXPECT_EQ(microsoft().refresh(context_, nullptr).error().message(), "ms: nil record");
  // Logging out without a record succeeds, unlike the calls above: there is nothing to revoke.
  EXPECT_TRUE(google().logout(context_, nullptr));
}

TEST_F(ProviderTest, TokenChecksGrantedScopesBeforeRefreshing) {
  auto google = this->google();
  // An hour is left, so no refresh is due and the outcome depends on scopes alone.
  auto r = record(1h, {"openid", "email", "profile"});
  auto missing = google.token(context_, r, "drive");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrScopeNotGranted));
  EXPECT_EQ(missing.error().message(), "scope not granted: drive");

  // An alias missing from the table is a different error from a known one that the user did not
  // grant.
  auto unknown = google.token(context_, r, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "google: unknown scope alias \"nope\"");

  auto granted = google.token(context_, r, "profile");
  ASSERT_TRUE(granted);
  // Pointer equality: the stored record is handed back, not a copy.
  EXPECT_EQ(granted->record, r);

  auto ms = microsoft();
  // Microsoft records hold the short name itself, so "Mail.Read" is found without turning it into
  // a URL.
  EXPECT_TRUE(ms.token(context_, record(1h, {"Mail.Read"}), "Mail.Read"));
  EXPECT_TRUE(
      ms.token(context_, record(1h, {"Mail.Read"}), "Mail.Send").error().is(kErrScopeNotGranted));
}

TEST_F(ProviderTest, GoogleLoginScopesAndAuthURL) {
  auto google = this->google();
  // One explicit scope is given; the three identity scopes are put in front of it.
  auto made =
      google.login(context_, "work", {"", {"https://www.googleapis.com/auth/drive"}, false});
  ASSERT_TRUE(made);
  ASSERT_EQ(flows_.size(), 1u);
  EXPECT_EQ(flows_[0].scopes, (std::vector<std::string>{"openid", "email", "profile",
                                                        "https://www.googleapis.com/auth/drive"}));
  EXPECT_EQ(flows_[0].endpoint.clientSecret, "gsecret");
  // The flow supplies the redirect address, state and challenge when it calls this, since they
  // exist only once it is running. Parameters come out sorted by name, which makes the full
  // comparison possible.
  auto url = flows_[0].buildAuthURL("http://localhost:5/", "st", "ch");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, server_.url("/auth") +
                      "?access_type=offline&client_id=gid&code_challenge=ch&"
                      "code_challenge_method=S256&prompt=consent+select_account&"
                      "redirect_uri=http%3A%2F%2Flocalhost%3A5%2F&response_type=code&"
                      "scope=openid+email+profile+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive&"
                      "state=st");

  // Without scopes in the request, the provider's defaults are used.
  ASSERT_TRUE(google.login(context_, "work", {}));
  EXPECT_EQ(flows_[1].scopes, google.defaultScopes());
  EXPECT_EQ(google.defaultScopes().size(), 14u);
  // Identity scopes the caller already listed are not repeated: only openid and profile are added
  // in front, and email keeps its place.
  ASSERT_TRUE(google.login(context_, "work", {"", {"email", "x://y"}, false}));
  EXPECT_EQ(flows_[2].scopes, (std::vector<std::string>{"openid", "profile", "email", "x://y"}));
}

TEST_F(ProviderTest, LoginWithoutClientIdFailsBeforeAnyFlow) {
  auto google = this->google("");
  auto ms = microsoft("");
  EXPECT_TRUE(google.login(context_, "work", {}).error().is(kErrNotConfiguredMissing));
  EXPECT_EQ(ms.login(context_, "work", {}).error().message(),
            "provider not configured: missing client_id");
  // The check comes before the flow starts, so the user is not sent to a sign-in that cannot
  // finish.
  EXPECT_TRUE(flows_.empty());
}

TEST_F(ProviderTest, MicrosoftScopeOrderingAndTenantEscaping) {
  auto ms = microsoft();
  // Only the missing email and profile are added, at the front; the caller's own four... the
  // caller's scopes follow in the order given.
  ASSERT_TRUE(ms.login(context_, "corp", {"", {"offline_access", "openid", "Mail.Read"}, false}));
  EXPECT_EQ(flows_[0].scopes, (std::vector<std::string>{"email", "profile", "offline_access",
                                                        "openid", "Mail.Read"}));
  // The fixture configures a secret, yet the Microsoft flow must not carry one.
  EXPECT_EQ(flows_[0].endpoint.clientSecret, "");

  // Leaves the token URL override empty, so that both addresses are built from the login base and
  // the tenant.
  MicrosoftProvider defaults({"mid", "", "", ""}, deps(), {"https://login.example", "", ""});
  // Slash and question mark in the tenant become %2F and %3F. It thus stays a single path segment
  // and cannot change the rest of the address.
  auto url = defaults.authURL("../evil?x", {"openid"}, "r", "s", "c");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://login.example/..%2Fevil%3Fx/oauth2/v2.0/authorize?"))
      << *url;
  EXPECT_EQ(defaults.tokenURL("t1"), "https://login.example/t1/oauth2/v2.0/token");
}

TEST_F(ProviderTest, GoogleRevocation) {
  auto google = this->google();
  auto withoutRefresh = record(1h);
  // record() creates a non-const object, so writing through the cast pointer is well defined. With
  // the refresh token gone, logout succeeds without sending anything.
  std::const_pointer_cast<vault::TokenRecord>(withoutRefresh)->refreshToken.clear();
  ASSERT_TRUE(google.logout(context_, withoutRefresh));
  EXPECT_EQ(revokeCalls_, 0);

  ASSERT_TRUE(google.logout(context_, record(1h)));
  EXPECT_EQ(revokeCalls_, 1);
  // The refresh token is what gets revoked, not the access token "stored".
  EXPECT_EQ(net::firstValue(lastForm_, "token"), "rt");
  EXPECT_EQ(lastContentType_, "application/x-www-form-urlencoded");

  // A refused revocation is passed on to the caller with its status.
  revokeStatus_ = 400;
  EXPECT_EQ(google.logout(context_, record(1h)).error().message(), "google: revoke returned 400");
}

TEST_F(ProviderTest, RefreshPolicies) {
  EXPECT_EQ(google().refreshPolicy().refreshTokenTTL, std::chrono::hours(24 * 7));
  EXPECT_EQ(microsoft().refreshPolicy().refreshTokenTTL, std::chrono::hours(24 * 90));
  EXPECT_EQ(microsoft().refreshPolicy().accessTokenLifetime, std::chrono::hours(1));
}

TEST(ScopeAliases, TablesAndExpansion) {
  // The sizes are fixed here, so a change to either table has to be made in this test as well.
  EXPECT_EQ(googleScopeAliases().size(), 25u);
  EXPECT_EQ(microsoftScopeAliases().size(), 34u);
  // Any Google expansion starts with the identity scopes; the "profile" asked for is not added a
  // second time.
  auto expanded = expandGoogleScopes({"profile", "drive"});
  ASSERT_TRUE(expanded);
  EXPECT_EQ(*expanded, (std::vector<std::string>{"openid", "email", "profile",
                                                 "https://www.googleapis.com/auth/drive"}));
  // One unknown alias fails the whole list, and the message names it.
  EXPECT_EQ(expandGoogleScopes({"drive", "bogus", "email"}).error().message(),
            "google: unknown scope alias \"bogus\"");
  // Aliases are case-sensitive: "Mail.Read" exists, "mail.read" does not.
  EXPECT_EQ(expandMicrosoftScopes({"mail.read"}).error().message(),
            "ms: unknown scope alias \"mail.read\"");
  // A full URL passes through untouched. Duplicates stay, and no identity scopes are added, unlike
  // in the Google expansion.
  EXPECT_EQ(*expandMicrosoftScopes({"Mail.Read", "https://graph/x", "Mail.Read"}),
            (std::vector<std::string>{"Mail.Read", "https://graph/x", "Mail.Read"}));
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    config_.google["work"] = {"gid", "gs", "", ""};
    config_.microsoft["corp"] = {"mid", "", "", "t"};
  }
  // The flow callback stays empty, as no registry test logs in.
  ProviderDeps deps() { return {&http_, &clock_, {}}; }

  config::Config config_;
  net::CurlHttpClient http_;
  FixedClock clock_;
};

TEST_F(RegistryTest, GetNamesAndRegister) {
  auto registry = defaultRegistry(config_, deps(), Endpoints{});
  EXPECT_EQ(registry->names(), (std::vector<std::string>{"google", "ms"}));
  ASSERT_TRUE(registry->get("ms"));
  EXPECT_EQ((*registry->get("ms"))->name(), "ms");
  // The configuration section is called microsoft, but the provider is registered as "ms", and
  // only that name is found.
  auto unknown = registry->get("microsoft");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(kErrUnknownProvider));
  EXPECT_EQ(unknown.error().message(), "unknown provider: microsoft");
  // A null provider is refused with an error, as it has no name to be stored under.
  EXPECT_EQ(registry->registerProvider(nullptr).error().message(), "provider: nil or unnamed");
}

TEST_F(RegistryTest, ResolveBuildsConfiguredProviders) {
  auto registry = defaultRegistry(config_, deps(), Endpoints{});
  auto google = registry->resolve("google", "work");
  ASSERT_TRUE(google);
  EXPECT_EQ((*google)->name(), "google");
  // The first provider is still held by google, so a different pointer proves that a second one
  // was built.
  EXPECT_NE(*google, *registry->resolve("google", "work"));  // never cached

  auto missing = registry->resolve("google", "home");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrNotConfiguredForLabel));
  EXPECT_EQ(missing.error().message(), "provider not configured for label: google:home");

  EXPECT_TRUE(registry->resolve("ms", "corp"));
  // Configuration is looked up before the provider name. "microsoft" with the label "corp" is
  // configured, so it fails later as an unknown provider; with "nope" it already fails at the
  // label.
  EXPECT_TRUE(registry->resolve("microsoft", "corp").error().is(kErrUnknownProvider));
  EXPECT_TRUE(registry->resolve("microsoft", "nope").error().is(kErrNotConfiguredForLabel));
  EXPECT_TRUE(registry->resolve("slack", "x").error().is(kErrNotConfiguredForLabel));

  // With no configuration there is no label to check, and since nothing is registered the name is
  // what fails.
  Registry bare(std::nullopt, deps(), Endpoints{});
  EXPECT_TRUE(bare.resolve("google", "work").error().is(kErrUnknownProvider));
}

TEST_F(RegistryTest, ValidateProvider) {
  auto registry = defaultRegistry(std::nullopt, deps(), Endpoints{});
  // Only the provider name is validated, so any label passes even without a configuration.
  EXPECT_TRUE(validateProvider("google", "anything", registry.get()));
  EXPECT_EQ(validateProvider("whatsapp", "biz", registry.get()).error().message(),
            "unknown provider \"whatsapp\". Known providers: google, ms");
  EXPECT_EQ(validateProvider("microsoft", "x", registry.get()).error().message(),
            "unknown provider \"microsoft\". Known providers: google, ms");
  // Without a registry there are no names to list, so every provider is unknown and the message is
  // the short one.
  EXPECT_EQ(validateProvider("google", "x", nullptr).error().message(),
            "unknown provider \"google\"");
}

TEST(Endpoints, EnvironmentReplacesBases) {
  // The trailing slash must not lead to a double one in the built address, and an empty variable
  // counts as not set, so Google's default base remains.
  Environment env(std::map<std::string, std::string>{{"EQO_MS_LOGIN_BASE", "http://127.0.0.1:9/"},
                                                     {"EQO_GRAPH_BASE", "https://graph.cn"},
                                                     {"EQO_GOOGLE_OAUTH2_BASE", ""}});
  auto endpoints = Endpoints::fromEnvironment(env);
  EXPECT_EQ(endpoints.msTokenURL("common"), "http://127.0.0.1:9/common/oauth2/v2.0/token");
  EXPECT_EQ(endpoints.graphBase, "https://graph.cn");
  EXPECT_EQ(endpoints.googleTokenURL(), "https://oauth2.googleapis.com/token");
  EXPECT_EQ(endpoints.googleAuthURL(), "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(endpoints.googleRevokeURL(), "https://oauth2.googleapis.com/revoke");
}

}  // namespace
}  // namespace eqo::provider

namespace eqo::provider {
namespace {

// A lifetime is limited to the range from 0 to kMaxLifetime, then 30 seconds are taken off. So
// 3600 gives 3570, while 0 and anything negative give -30, an expiry already past that makes the
// next use refresh. The int64 extremes are included because unchecked arithmetic on them would
// overflow and could turn a long lifetime into a past date.
TEST(ExpiryFrom, KeepsEveryLifetimeInTheFuture) {
  const TimePoint now = parseRFC3339("2026-03-01T12:00:00Z").value();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t expiresIn;
    std::chrono::seconds after;  // expiry minus now
  } cases[] = {
      {3600, 3570s},
      {0, -30s},
      {-5, -30s},
      {std::numeric_limits<std::int64_t>::min(), -30s},
      {9223372036, std::chrono::seconds(kMaxLifetime) - 30s},
      {kMax, std::chrono::seconds(kMaxLifetime) - 30s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expiryFrom(now, c.expiresIn) - now, c.after) << c.expiresIn;
  }
  // The cap must stay above five years, so that ordinary lifetimes are not shortened by it.
  EXPECT_GT(kMaxLifetime, std::chrono::hours(24 * 365 * 5));
}

TEST_F(ProviderTest, NeverSetExpiryForcesRefresh) {
  // Copies the record into a mutable one, because the expiry has to be changed afterwards.
  auto forced = std::make_shared<vault::TokenRecord>(*record(1h));
  // An expiry that was never set means due now, not valid forever.
  forced->expiresAt = kZeroTime;
  auto grant = microsoft().refresh(context_, forced);
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->accessToken, "fresh");
  EXPECT_EQ(tokenCalls_, 1);
  // Refreshing leaves out the configured secret as well, just as the Microsoft login does.
  EXPECT_EQ(net::firstValue(lastForm_, "client_secret"), "");
}

}  // namespace
}  // namespace eqo::provider
