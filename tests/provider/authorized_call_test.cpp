/*
 * Sends requests with a stored login's token to a scripted local API, using the file store, token
 * refresh and curl client, with a counting provider and an in-memory keyring beside them. A test
 * stores a login and scripts the statuses, sends, and then compares the bearer tokens the API saw,
 * the refreshes made and the attempts announced. Login and script must be in place before the
 * send, since a due token is refreshed before the first request and a 401 leads to a single
 * further attempt.
 */
#include "provider/authorized_call.hpp"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "net/curl_http_client.hpp"
#include "oauth/token_endpoint.hpp"
#include "support/free_port.hpp"
#include "support/http_test_server.hpp"
#include "support/memory_keyring.hpp"
#include "support/refresh_only_provider.hpp"
#include "support/temp_dir.hpp"
#include "vault/file_store.hpp"

namespace eqo::provider {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

class WallClock final : public Clock {
 public:
  TimePoint now() const override { return SystemClock().now(); }
};

// A provider that hands out "fresh-1", "fresh-2", … on every refresh, or
// refuses the grant.
class CountingProvider final : public testing::RefreshOnlyProvider {
 public:
  bool refuse = false;
  int refreshes = 0;

  Result<TokenGrant> refresh(const ContextPtr&, const RecordPtr& record) override {
    // The mark is what lets a test tell a refused grant from other refresh failures; the message
    // alone would not carry it.
    if (refuse) return fail(Error("Token revoked.").mark(oauth::kErrGrantRejected));
    // A copy, so the record passed in keeps its old token. The grant carries the new token both by
    // itself and within the record.
    auto fresh = std::make_shared<vault::TokenRecord>(*record);
    fresh->accessToken = "fresh-" + std::to_string(++refreshes);
    // An hour ahead, so the new token is not due again on the next call, which would add refreshes
    // to the count.
    fresh->expiresAt = SystemClock().now() + std::chrono::hours(1);
    return TokenGrant{fresh->accessToken, fresh};
  }
};

// An API that answers with the scripted statuses in turn (then 200) and
// records the bearer token of every request.
class ScriptedApi {
 public:
  ScriptedApi() {
    server_.server().Get("/api", [this](const httplib::Request& request, httplib::Response& out) {
      std::lock_guard guard(mutex_);
      // Recorded before the status is chosen, so requests answered with 401 count as well.
      bearers_.push_back(request.get_header_value("Authorization"));
      out.status = statuses_.empty() ? 200 : statuses_.front();
      if (!statuses_.empty()) statuses_.erase(statuses_.begin());
      // The number counts all requests since the API was set up, not since the last script: a 401
      // followed by a success gives "answer 2".
      out.set_content("answer " + std::to_string(bearers_.size()), "text/plain");
    });
    server_.start();
  }
  void script(std::vector<int> statuses) {
    std::lock_guard guard(mutex_);
    statuses_ = std::move(statuses);
  }
  std::vector<std::string> bearers() {
    std::lock_guard guard(mutex_);
    return bearers_;
  }
  std::string url() const { return server_.url("/api"); }

 private:
  testing::HttpTestServer server_;
  std::mutex mutex_;
  std::vector<int> statuses_;
  std::vector<std::string> bearers_;
};

// The members depend on their order: the store needs the directory, and the token helper needs the
// store and the clock, so each is declared after what it is built from.
class AuthorizedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<CountingProvider>();
    ASSERT_TRUE(registry_.registerProvider(provider_));
  }

  // A stored login for google:work whose token is good for an hour, or due
  // at once.
  void storeLogin(bool due, std::vector<std::string> scopes = {"mail"}) {
    vault::TokenRecord record;
    record.provider = "google";
    record.label = "work";
    record.refreshToken = "refresh";
    record.accessToken = "stored";
    record.scopes = std::move(scopes);
    // A due login simply gets no expiry time, and a token without one is treated as due.
    if (!due) record.expiresAt = SystemClock().now() + std::chrono::hours(1);
    ASSERT_TRUE(store_.put(ctx_, record));
  }

  // Sends a GET to `url` as `handle`, keeping each attempt's body.
  Result<net::Response> send(const std::string& url, const std::string& handle = "google:work") {
    net::Request request;
    request.url = url;
    // The flag is true while another attempt may still follow and false on the last one. Only this
    // hook is overwritten, so scopes and rewind set by a test beforehand stay in force.
    setup_.prepare = [this](net::Request&, bool retryable) { attempts_.push_back(retryable); };
    AuthorizedCall call(registry_, store_, tokens_, http_);
    return call.send(ctx_, std::string_view(handle), request, setup_);
  }

  TempDir dir_;
  vault::FileStore store_{dir_.file("eqo/cred.json"), crypto::base64Encode(std::string(32, 'k')),
                          std::make_shared<testing::MemoryKeyring>()};
  WallClock clock_;
  StoredToken tokens_{store_, clock_, dir_.file("eqo/locks")};
  net::CurlHttpClient http_;
  Registry registry_{std::nullopt, ProviderDeps{}, Endpoints{}};
  std::shared_ptr<CountingProvider> provider_;
  ScriptedApi api_;
  CallSetup setup_;
  std::vector<bool> attempts_;
  ContextPtr ctx_ = Context::background();
};

// The stored token is not due, so it is sent first and refused with 401. That forces one refresh,
// and the second request carries fresh-1 and gets 200.
TEST_F(AuthorizedCallTest, A401IsAnsweredByOneForcedRefreshAndASecondAttempt) {
  storeLogin(false);
  api_.script({401});
  auto response = send(api_.url());
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "answer 2");
  EXPECT_THAT(api_.bearers(), ElementsAre("Bearer stored", "Bearer fresh-1"));
  EXPECT_THAT(attempts_, ElementsAre(true, false));
  // The new token is also saved, so the next call starts with it and not with the refused one.
  EXPECT_EQ(store_.get(ctx_, "google:work")->accessToken, "fresh-1");
}

// A 503 comes back as a response, not an error, and brings neither a refresh nor a second request.
// The second half replaces the login with a due one, which is refreshed before anything is sent,
// so the API never sees its old token.
TEST_F(AuthorizedCallTest, RefreshesOnlyADueTokenAndLeavesOtherStatusesToTheCaller) {
  storeLogin(false);
  api_.script({503});
  auto kept = send(api_.url());
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->status, 503);
  EXPECT_EQ(provider_->refreshes, 0);

  storeLogin(true);
  auto refreshed = send(api_.url());
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->status, 200);
  EXPECT_EQ(provider_->refreshes, 1);
  EXPECT_THAT(api_.bearers(), ElementsAre("Bearer stored", "Bearer fresh-1"));
}

TEST_F(AuthorizedCallTest, FailuresAreSentinels) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string handle;
    bool reachable;  // false: a port where nobody listens
    // One error can match several sentinels, and all those listed must match.
    std::vector<const Sentinel*> sentinels;
    // Requests that reached the API. Zero means the call failed before sending or never connected.
    int requests;
  };
  std::vector<Case> cases = {
      {"no account", [] {}, "google:work", true, {&kErrNoAccount}, 0},
      {"unknown provider", [this] { storeLogin(false); }, "ms:work", true, {&kErrBadHandle}, 0},
      {"missing scope",
       [this] {
         storeLogin(false);
         // The login has only mail, and the scopes are compared before anything is sent.
         setup_.scopes = {"mail", "drive", "chat"};
       },
       "google:work",
       true,
       {&kErrMissingScope},
       0},
      {"refresh rejected",
       [this] {
         storeLogin(true);
         provider_->refuse = true;
       },
       "google:work",
       true,
       {&kErrRefreshFailed, &oauth::kErrGrantRejected},
       0},
      {"401 after the retry",
       [this] {
         storeLogin(false);
         // The second 401 is final: the refresh succeeded, but there is no third attempt.
         api_.script({401, 401});
       },
       "google:work",
       true,
       {&kErrUnauthorized},
       2},
      {"refresh after a 401 rejected",
       [this] {
         storeLogin(false);
         api_.script({401});
         // The refusal takes effect only after the first request, since the token is not due. The
         // error then tells of both the 401 and the failed refresh.
         provider_->refuse = true;
       },
       "google:work",
       true,
       {&kErrUnauthorized, &kErrRefreshFailed, &kErrRefreshRejected},
       1},
      {"body not replayable",
       [this] {
         storeLogin(false);
         api_.script({401});
         // The body cannot be sent again, so the 401 ends the call after one request.
         setup_.rewind = [] { return false; };
       },
       "google:work",
       true,
       {&kErrBodyNotReplayable},
       1},
      {"transport", [this] { storeLogin(false); }, "google:work", false, {&kErrTransport}, 0},
      {"handle without a label", [] {}, "google", true, {&kErrBadHandle}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)store_.remove(ctx_, "google:work");  // each case starts without a login
    // Scopes or a rewind hook left by an earlier case would change the outcome of this one, and so
    // would the provider's refusal or unused statuses, which are reset below.
    setup_ = CallSetup{};
    provider_->refuse = false;
    api_.script({});
    // The API's record is never cleared, so each case counts its requests as a difference.
    const std::size_t before = api_.bearers().size();
    c.arrange();
    std::string url = c.reachable
                          ? api_.url()
                          : "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/";
    auto response = send(url, c.handle);
    ASSERT_FALSE(response) << response->status;
    for (const Sentinel* sentinel : c.sentinels) {
      EXPECT_TRUE(response.error().is(*sentinel)) << response.error().message();
    }
    EXPECT_EQ(api_.bearers().size() - before, static_cast<std::size_t>(c.requests));
  }
}

// The missing scopes keep the order in which they were asked for. The login's mail is struck out,
// and chat, which it has but nobody asked for, plays no part.
TEST_F(AuthorizedCallTest, AMissingScopeNamesWhatTheLoginLacks) {
  storeLogin(false, {"mail", "chat"});
  setup_.scopes = {"drive", "mail", "contacts"};
  auto response = send(api_.url());
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(kErrMissingScope));
  EXPECT_THAT(setup_.missing, ElementsAre("drive", "contacts"));
  EXPECT_EQ(response.error().message(), "missing scope(s): drive,contacts");
}

// A ready-made handle is passed, not a string, and the error matches both kErrNoProvider and the
// registry's reason. In the table above the string ms:work fails with kErrBadHandle. No login is
// stored here, so the provider must be resolved before the account is looked up.
TEST_F(AuthorizedCallTest, AProviderThatCannotBeResolvedKeepsItsReason) {
  net::Request request;
  request.url = api_.url();
  AuthorizedCall call(registry_, store_, tokens_, http_);
  auto response = call.send(ctx_, Handle{"ms", "work"}, request, setup_);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(kErrNoProvider));
  EXPECT_TRUE(response.error().is(kErrUnknownProvider));
  EXPECT_TRUE(api_.bearers().empty());
}

}  // namespace
}  // namespace eqo::provider
