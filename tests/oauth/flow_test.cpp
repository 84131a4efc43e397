/*
 * Plays a whole authorization code sign-in within the test process. The flow asks buildAuthURL for
 * an address and gives it to the scripted browser, which calls the redirect address with a code;
 * the flow then trades that code at the provider's token route. The provider recomputes the
 * challenge from the verifier it receives and compares it with the one recorded when the address
 * was built. Tests break one step at a time and check where the flow stops.
 */
#include "oauth/flow.hpp"

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/curl_http_client.hpp"
#include "net/url.hpp"
#include "oauth/pkce.hpp"
#include "support/http_test_server.hpp"

namespace eqo::oauth {
namespace {

using namespace std::chrono_literals;

// Plays the user's browser inside the test: reads redirect_uri and state
// from the authorization URL and calls the loopback redirect with a code.
class ScriptedBrowser final : public BrowserOpener {
 public:
  Result<> open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so an attempt that fails is still counted.
    opened.push_back(url);
    // Returns before the redirect is called, so the flow receives no callback at all.
    if (failure) return fail(Error(*failure));
    auto pairs = net::parseQuery(net::queryOf(url));
    // Normally echoes the state it was given, as a provider would; the override simulates a
    // redirect that belongs to another sign-in.
    std::string state = stateOverride.empty() ? net::firstValue(pairs, "state") : stateOverride;
    net::Request request;
    request.url = net::withQuery(net::firstValue(pairs, "redirect_uri"),
                                 {{"code", "code-1"}, {"state", state}});
    // Five seconds bound the call, so a redirect listener that does not answer gives an error
    // instead of a hang.
    auto response = http_.send(Context::withTimeout(Context::background(), 5s), request);
    if (!response) return fail(response.error());
    return {};
  }

  std::mutex mutex_;
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  std::string stateOverride;

 private:
  net::CurlHttpClient http_;
};

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      auto form = net::parseQuery(req.body);
      std::lock_guard lock(mutex_);
      // Stored before any check, so an empty tokenForm_ means that no token request arrived.
      tokenForm_ = form;
      // The PKCE rule: hashing the verifier must give the challenge sent earlier. A mismatch or a
      // wrong code gets invalid_grant, so receiving tokens proves both were right.
      bool verified = challenge(net::firstValue(form, "code_verifier")) == sentChallenge_;
      if (!verified || net::firstValue(form, "code") != "code-1") {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"bad verifier"})",
                        "application/json");
        return;
      }
      res.set_content(R"({"access_token":"at","refresh_token":"rt","expires_in":3600})",
                      "application/json");
    });
    provider_.start();
    config_.endpoint = {provider_.url("/token"), "client", "ignored", ""};
    // Keeps the challenge aside instead of putting it into the address, since the token handler is
    // what needs it. /auth has no route; the browser only reads the query and never fetches it.
    config_.buildAuthURL = [this](const std::string& redirectURI, const std::string& state,
                                  const std::string& codeChallenge) -> Result<std::string> {
      std::lock_guard lock(mutex_);
      sentChallenge_ = codeChallenge;
      return net::withQuery(provider_.url("/auth"),
                            {{"redirect_uri", redirectURI}, {"state", state}});
    };
  }

  testing::HttpTestServer provider_;
  net::CurlHttpClient http_;
  ScriptedBrowser browser_;
  std::ostringstream err_;
  FlowConfig config_;
  std::mutex mutex_;
  std::string sentChallenge_;
  net::QueryPairs tokenForm_;
};

TEST_F(FlowTest, SignsInThroughBrowserAndExchangesCodeWithVerifier) {
  std::string url;
  {
    // The block ends the flow before err_ is read, and url is copied out for the comparison. This
    // flow uses the default delay, while the other tests pass 0 ms.
    Flow flow(http_, browser_, err_);
    auto started = std::chrono::steady_clock::now();
    auto tokens = flow.run(Context::background(), config_);
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);  // the browser waits 750 ms
    EXPECT_EQ(tokens->accessToken, "at");
    ASSERT_EQ(browser_.opened.size(), 1u);
    url = browser_.opened[0];
  }
  EXPECT_EQ(err_.str(), "\nOpen this URL to continue sign-in:\n\n  " + url + "\n\n");
  auto redirect = net::firstValue(net::parseQuery(net::queryOf(url)), "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://localhost:")) << redirect;
  // OAuth requires the token request to repeat the redirect address used for authorization,
  // including the port chosen for this run.
  EXPECT_EQ(net::firstValue(tokenForm_, "redirect_uri"), redirect);
  EXPECT_EQ(net::firstValue(tokenForm_, "grant_type"), "authorization_code");
  EXPECT_EQ(net::firstValue(tokenForm_, "client_id"), "client");
  // firstValue also gives "" for a missing key, so this holds whether the secret is left out or
  // sent empty.
  EXPECT_EQ(net::firstValue(tokenForm_, "client_secret"), "");
}

TEST_F(FlowTest, ForgedStateEndsFlowWithoutExchange) {
  browser_.stateOverride = "forged";
  Flow flow(http_, browser_, err_, 0ms);
  auto tokens = flow.run(Context::background(), config_);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(), "state mismatch (possible CSRF)");
  // The state is compared before the code is used, so the provider sees no request.
  EXPECT_TRUE(tokenForm_.empty());
}

TEST_F(FlowTest, BrowserFailureIsReportedAndFlowWaitsForContext) {
  browser_.failure = "open browser: xdg-open: No such file or directory";
  // Needs some value before the block; "not run" would stand out if the assignment never happened.
  Result<TokenResponse> tokens = failf("not run");
  {
    Flow flow(http_, browser_, err_, 0ms);
    // A browser that fails to start does not end the flow, since the user can still open the
    // printed address by hand. With no redirect coming, the 300 ms deadline ends it.
    tokens = flow.run(Context::withTimeout(Context::background(), 300ms), config_);
  }
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(tokens.error().is(kErrDeadlineExceeded)) << tokens.error().message();
  EXPECT_NE(err_.str().find("(could not open a browser automatically: open browser: xdg-open: No "
                            "such file or directory \xE2\x80\x94 use the URL above)\n\n"),
            std::string::npos)
      << err_.str();
}

TEST_F(FlowTest, BuilderFailureIsWrapped) {
  config_.buildAuthURL = [](const std::string&, const std::string&,
                            const std::string&) -> Result<std::string> {
    return failf("provider not configured: missing client_id");
  };
  Flow flow(http_, browser_, err_, 0ms);
  auto tokens = flow.run(Context::background(), config_);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(), "build auth url: provider not configured: missing client_id");
  // The address is built before the browser is involved, so a builder error leaves it unopened.
  EXPECT_TRUE(browser_.opened.empty());
}

}  // namespace
}  // namespace eqo::oauth
