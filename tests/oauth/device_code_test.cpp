/*
 * Runs the device sign-in flow against a scripted provider and checks what it sends, prints and
 * returns. The flow first posts to the device authorization route, shows the user the address and
 * code, then pauses and polls the token route until it gets tokens, a final error or a cancelled
 * context. Tests alter the scripted answers before running and inspect the recorded forms and
 * pauses afterwards. The pause is a callback that only records its interval, so no test waits in
 * real time.
 */
#include "oauth/device_code.hpp"

#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "net/curl_http_client.hpp"
#include "net/url.hpp"
#include "support/http_test_server.hpp"

namespace eqo::oauth {
namespace {

using namespace std::chrono_literals;

// A provider whose device authorization answer and poll answers are
// scripted; polls are answered in order, the last one repeating.
class DeviceCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/devicecode",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            // Handlers run on the server's threads, so the script and the recorded
                            // forms are reached under this lock.
                            std::lock_guard lock(mutex_);
                            authorizeForm_ = net::parseQuery(req.body);
                            res.status = authorizeStatus_;
                            res.set_content(authorizeBody_, "application/json");
                          });
    server_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      pollForms_.push_back(net::parseQuery(req.body));
      // Copies the answer, because the erase below destroys the front element. A single remaining
      // answer is never removed, which makes it repeat; answers_ must therefore not be empty.
      auto [status, body] = answers_.size() > 1 ? answers_.front() : answers_.back();
      if (answers_.size() > 1) answers_.erase(answers_.begin());
      res.status = status;
      res.set_content(body, "application/json");
    });
    server_.start();
    config_ = {server_.url("/devicecode"),
               {server_.url("/token"), "client-1", "", ""},
               {"openid", "offline_access"}};
  }

  // Builds a fresh flow for each call, so table-driven tests can run it repeatedly. The callback
  // returns false once the context is done, which tells the flow to stop.
  Result<TokenResponse> run(const ContextPtr& context = Context::background()) {
    DeviceFlow flow(http_, err_, [this](const ContextPtr& context, std::chrono::seconds interval) {
      pauses_.push_back(interval);
      return !context->done();
    });
    return flow.run(context, config_);
  }

  // Errors carry status 400 and the fixed description "d", which shows up in the messages that
  // quote the description.
  static std::pair<int, std::string> oauthError(const std::string& error) {
    return {400, R"({"error":")" + error + R"(","error_description":"d"})"};
  }

  testing::HttpTestServer server_;
  net::CurlHttpClient http_;
  std::ostringstream err_;
  DeviceFlowConfig config_;
  std::mutex mutex_;
  int authorizeStatus_ = 200;
  std::string authorizeBody_ =
      R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"https://x/devicelogin",)"
      R"("expires_in":900,"interval":2})";
  std::vector<std::pair<int, std::string>> answers_ = {
      {200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"}};
  // Holds the latest authorization request only, whereas pollForms_ gains one entry per poll and
  // keeps growing across runs within a test.
  net::QueryPairs authorizeForm_;
  std::vector<net::QueryPairs> pollForms_;
  std::vector<std::chrono::seconds> pauses_;
};

TEST_F(DeviceCodeTest, PollsAtTheIntervalAndSlowsDownByFiveSeconds) {
  // Placed ahead of the default success answer, so the fourth poll gets the tokens.
  answers_.insert(answers_.begin(), {oauthError("authorization_pending"), oauthError("slow_down"),
                                     oauthError("authorization_pending")});
  auto tokens = run();
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->accessToken, "at");
  // A pause precedes every poll, including the first. The server's interval of 2 s holds for two
  // polls; the second is answered with slow_down, which adds 5 s, so the third and fourth wait 7
  // s. The later authorization_pending does not bring the interval back down.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{2s, 2s, 7s, 7s}));
  EXPECT_EQ(err_.str(),
            "\nTo sign in, open this address in a browser on any device:\n\n"
            "  https://x/devicelogin\n\nand enter the code AB-CD\n\n");
  EXPECT_EQ(net::firstValue(authorizeForm_, "client_id"), "client-1");
  // The configured scopes are joined with a space.
  EXPECT_EQ(net::firstValue(authorizeForm_, "scope"), "openid offline_access");
  ASSERT_EQ(pollForms_.size(), 4u);
  EXPECT_EQ(net::firstValue(pollForms_[0], "grant_type"),
            "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(net::firstValue(pollForms_[0], "device_code"), "dc");
  EXPECT_EQ(net::firstValue(pollForms_[0], "client_id"), "client-1");
}

TEST_F(DeviceCodeTest, EndsOnDenialExpiryAndOtherErrors) {
  struct Case {
    std::pair<int, std::string> answer;
    std::string message;
    // Null where the error has no sentinel to match and only the message is checked.
    const Sentinel* sentinel;
  } cases[] = {
      {oauthError("access_denied"), "the sign-in was declined (access_denied)",
       &kErrDeviceCodeDenied},
      {oauthError("authorization_declined"), "the sign-in was declined (authorization_declined)",
       &kErrDeviceCodeDenied},
      {oauthError("expired_token"),
       "the device code expired before the sign-in was completed (expired_token)",
       &kErrDeviceCodeExpired},
      {oauthError("invalid_grant"), "invalid_grant: d", &kErrInvalidGrant},
      {oauthError("bad_verification_code"), "token endpoint error: bad_verification_code: d",
       nullptr},
      {{502, "<html>"}, "token endpoint http 502", nullptr},
  };
  for (const auto& c : cases) {
    // Replaces the script with one answer. Each of these must end the flow; one treated as pending
    // would be polled again and again.
    answers_ = {c.answer};
    auto tokens = run();
    ASSERT_FALSE(tokens) << c.message;
    // Denial and expiry get readable sentences, other OAuth errors keep their code and
    // description, and a body that is not JSON falls back to the HTTP status.
    EXPECT_EQ(tokens.error().message(), c.message);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(tokens.error().is(*c.sentinel)) << c.message;
    }
  }
}

TEST_F(DeviceCodeTest, DeviceAuthorizationFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {400, R"({"error":"invalid_client","error_description":"no such app"})",
       "device authorization error: invalid_client: no such app"},
      {500, "oops", "device authorization http 500"},
      {200, R"({"device_code":"dc","verification_uri":"https://x"})",
       "decode device authorization: missing user_code"},
      {200, "[]", "decode device authorization: not a JSON object"},
  };
  for (const auto& c : cases) {
    // Set between runs, when no request is in flight.
    authorizeStatus_ = c.status;
    authorizeBody_ = c.body;
    auto tokens = run();
    ASSERT_FALSE(tokens);
    // A status of 200 is not enough: the body must be a JSON object and contain user_code.
    EXPECT_EQ(tokens.error().message(), c.message);
  }
  // Checked after the loop, so it covers all the cases: a failed authorization never leads to a
  // poll.
  EXPECT_TRUE(pollForms_.empty());
}

TEST_F(DeviceCodeTest, MissingIntervalMeansFiveSecondsAndCancelStopsPolling) {
  // Leaves out interval and expires_in, and spells the address key verification_url, which the
  // flow accepts as well.
  authorizeBody_ = R"({"device_code":"dc","user_code":"u","verification_url":"https://x"})";
  auto context = Context::withCancel(Context::background());
  answers_ = {oauthError("authorization_pending")};
  DeviceFlow flow(http_, err_, [&](const ContextPtr& polling, std::chrono::seconds interval) {
    pauses_.push_back(interval);
    // Cancels during the third pause. The callback then returns false, so the third poll is not
    // sent: three pauses of 5 s, two polls.
    if (pauses_.size() == 3) context->cancel();
    // Tests the context the flow handed over, not the outer one, so the cancel has to be visible
    // there too.
    return !polling->done();
  });
  auto tokens = flow.run(context, config_);
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(tokens.error().is(kErrCanceled)) << tokens.error().message();
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{5s, 5s, 5s}));
  EXPECT_EQ(pollForms_.size(), 2u);
}

}  // namespace
}  // namespace eqo::oauth
