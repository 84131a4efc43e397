/*
 * Runs callAuthorized against a local HTTP server and checks the error text and the body left
 * behind for different outcomes. Each case builds its own store, provider and server, so no token
 * or answer count carries over. The stored record and the provider's refusal flag steer the login
 * side, while the status list steers the server. Bodies are numbered, so "answer 2" proves that a
 * second request was made, and an empty body goes with the failures that come before any answer.
 */
#include "contacts/api_call.hpp"

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "net/curl_http_client.hpp"
#include "oauth/token_endpoint.hpp"
#include "support/http_test_server.hpp"
#include "support/memory_keyring.hpp"
#include "support/refresh_only_provider.hpp"
#include "support/temp_dir.hpp"
#include "vault/file_store.hpp"

namespace eqo::contacts {
namespace {

using testing::TempDir;

// Reads the same system clock that the expiry times below are computed from, so a token set to
// expire in an hour is not due.
class NowClock final : public Clock {
 public:
  TimePoint now() const override { return SystemClock().now(); }
};

// Refreshes to "fresh", or refuses the grant.
class RefreshingProvider final : public testing::RefreshOnlyProvider {
 public:
  bool refuse = false;

  Result<provider::TokenGrant> refresh(const ContextPtr&,
                                       const provider::RecordPtr& record) override {
    // The mark identifies the failure as a rejected grant; the refused case expects the message to
    // advise a login with --force.
    if (refuse) return fail(Error("Token revoked.").mark(oauth::kErrGrantRejected));
    // Works on a copy, so the record passed in stays as it was; only the access token and its
    // expiry differ.
    auto fresh = std::make_shared<vault::TokenRecord>(*record);
    fresh->accessToken = "fresh";
    fresh->expiresAt = SystemClock().now() + std::chrono::hours(1);
    return provider::TokenGrant{"fresh", fresh};
  }
};

// The contact cache and the search show a failed request as `eqo call`
// reports it, followed by the body of the last answer.
TEST(CallAuthorizedTest, FailuresReadAsTheCallCommandReportsThem) {
  struct Case {
    std::string name;
    std::vector<int> statuses;  // answered in turn
    // False leaves the store empty, which gives the "no account" error.
    bool stored;
    // True leaves the record without an expiry, which makes the call refresh before it sends
    // anything.
    bool due;
    bool refuse;
    std::string error;  // empty: success
    std::string body;
  };
  // For example, "retried 401" gets 401 for its first request, refreshes, and gets 200 for the
  // second, so it succeeds with "answer 2".
  const std::vector<Case> cases = {
      {"success", {200}, true, false, false, "", "answer 1"},
      {"server error",
       {503},
       true,
       false,
       false,
       "eqo call: server error 503 (server error)",
       "answer 1"},
      {"throttled", {429}, true, false, false, "eqo call: throttled (throttled)", "answer 1"},
      {"client error", {404}, true, false, false, "eqo call: HTTP 404 (user error)", "answer 1"},
      {"retried 401", {401, 200}, true, false, false, "", "answer 2"},
      {"401 after refresh",
       {401, 401},
       true,
       false,
       false,
       "eqo call: 401 after refresh (auth error)",
       "answer 2"},
      {"no login",
       {200},
       false,
       false,
       false,
       "eqo call: no account for google:work. Run: eqo login google:work (auth error)",
       ""},
      {"refused refresh",
       {200},
       true,
       true,
       true,
       "eqo call: refresh: Token revoked. Run: eqo login google:work --force (auth error)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    vault::FileStore store(dir.file("eqo/cred.json"), crypto::base64Encode(std::string(32, 'k')),
                           std::make_shared<testing::MemoryKeyring>());
    NowClock clock;
    provider::StoredToken tokens(store, clock, dir.file("eqo/locks"));
    net::CurlHttpClient http;
    provider::Registry registry(std::nullopt, provider::ProviderDeps{}, provider::Endpoints{});
    auto google = std::make_shared<RefreshingProvider>();
    google->refuse = c.refuse;
    ASSERT_TRUE(registry.registerProvider(google));
    ContextPtr ctx = Context::background();
    if (c.stored) {
      vault::TokenRecord record;
      record.provider = "google";
      record.label = "work";
      record.refreshToken = "refresh";
      record.accessToken = "stored";
      if (!c.due) record.expiresAt = SystemClock().now() + std::chrono::hours(1);
      ASSERT_TRUE(store.put(ctx, record));
    }
    testing::HttpTestServer server;
    std::size_t answered = 0;
    server.server().Get("/api", [&](const httplib::Request&, httplib::Response& out) {
      // The index stops at the last status: with {404}, an unexpected second request would get 404
      // again instead of running past the list.
      out.status = c.statuses.at(std::min(answered, c.statuses.size() - 1));
      // Counting up here, after the status was picked, makes the first answer use index 0 and read
      // "answer 1".
      out.set_content("answer " + std::to_string(++answered), "text/plain");
    });
    server.start();

    provider::AuthorizedCall call(registry, store, tokens, http);
    std::string body;
    auto sent =
        callAuthorized(ctx, call, "google:work", ApiRequest{.url = server.url("/api")}, body);
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().message();
    } else {
      // Stops the whole test when a call wrongly succeeds, since there would be no error to read
      // on the next line.
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message(), c.error);
    }
    // Checked for failures too: "401 after refresh" must leave the second answer's body, not the
    // first.
    EXPECT_EQ(body, c.body);
  }
}

}  // namespace
}  // namespace eqo::contacts
