/*
 * Runs the code exchange and the token refresh through the curl client against a local HTTP
 * server, and checks both the form that is sent and what becomes of the answer. A test picks the
 * answer with answer(), makes the call, and then reads the recorded request or the returned
 * response or error. The fixture's endpoint settings are shared by the calls of a test, so a
 * change to them holds for the calls that follow.
 */
#include "oauth/token_endpoint.hpp"

#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "net/curl_http_client.hpp"
#include "support/http_test_server.hpp"

namespace eqo::oauth {
namespace {

using testing::HttpTestServer;

// A token endpoint that answers with whatever the test chose and keeps the
// last request.
class TokenEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's thread. The test body sets the answer before a call and reads
      // the recorded request after the call has returned.
      std::lock_guard lock(mutex_);
      lastBody_ = req.body;
      lastAccept_ = req.get_header_value("Accept");
      lastContentType_ = req.get_header_value("Content-Type");
      res.status = status_;
      res.set_content(body_, contentType_);
    });
    server_.start();
    // The second and third values come back in the expected forms as client_id and redirect_uri.
    endpoint_ = {server_.url("/token"), "cid", "http://localhost:1/", ""};
  }

  void answer(int status, std::string body, std::string type = "application/json") {
    status_ = status;
    body_ = std::move(body);
    contentType_ = std::move(type);
  }

  // The refresh token sent is the fixed rt-old, so a test can tell a token that was kept from one
  // the answer replaced.
  Result<TokenResponse> refresh(const std::vector<std::string>& scopes = {}) {
    return refreshToken(http_, Context::background(), "rt-old", scopes, endpoint_);
  }

  HttpTestServer server_;
  net::CurlHttpClient http_;
  EndpointConfig endpoint_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string contentType_;
  std::string lastBody_, lastAccept_, lastContentType_;
};

// The body is compared as one string, so the order of the fields counts: they are sorted by name.
// It also fixes the encoding: the space in "the code" becomes a plus, and the colon and slashes of
// the redirect address become %3A and %2F.
TEST_F(TokenEndpointTest, CodeExchangeSendsSortedFormAndDecodesAnswer) {
  answer(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3599,
                 "scope":"openid email","id_token":"x.y.z","token_type":"Bearer"})");
  auto response = exchangeCode(http_, Context::background(), "the code", "ver", endpoint_);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->accessToken, "at");
  EXPECT_EQ(response->refreshToken, "rt");
  EXPECT_EQ(response->expiresIn, 3599);
  EXPECT_EQ(response->scope, "openid email");
  EXPECT_EQ(response->idToken, "x.y.z");
  EXPECT_EQ(response->tokenType, "Bearer");
  EXPECT_EQ(lastBody_,
            "client_id=cid&code=the+code&code_verifier=ver&grant_type=authorization_code&"
            "redirect_uri=http%3A%2F%2Flocalhost%3A1%2F");
  EXPECT_EQ(lastAccept_, "application/json");
  EXPECT_EQ(lastContentType_, "application/x-www-form-urlencoded");
}

TEST_F(TokenEndpointTest, RefreshSendsSecretAndScopesOnlyWhenPresent) {
  answer(200, R"({"access_token":"at2","expires_in":60})");
  auto response = refresh();
  ASSERT_TRUE(response);
  EXPECT_EQ(lastBody_, "client_id=cid&grant_type=refresh_token&refresh_token=rt-old");
  // The answer had no refresh token: the one sent comes back.
  EXPECT_EQ(response->refreshToken, "rt-old");

  // The refresh below reads the changed settings. The secret then sorts in between client_id and
  // grant_type, and the two scopes are joined by a space, sent as a plus.
  endpoint_.clientSecret = "sec";
  answer(200, R"({"access_token":"at3","refresh_token":"rt-new","expires_in":60})");
  response = refresh({"openid", "https://x/y"});
  ASSERT_TRUE(response);
  EXPECT_EQ(lastBody_,
            "client_id=cid&client_secret=sec&grant_type=refresh_token&refresh_token=rt-old&"
            "scope=openid+https%3A%2F%2Fx%2Fy");
  EXPECT_EQ(response->refreshToken, "rt-new");
}

// Grant and scope refusals give a short message and a sentinel of their own. Other error codes are
// prefixed with "token endpoint error: ", and a body without an error member leaves just the HTTP
// status to report. A missing description still leaves the colon and space after the code.
TEST_F(TokenEndpointTest, ErrorAnswersMapToSentinelsAndMessages) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    const Sentinel* sentinel;
  };
  for (const auto& c : std::vector<Case>{
           {400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
            "invalid_grant: Bad Request", &kErrInvalidGrant},
           {400, R"({"error":"invalid_scope","error_description":"nope"})", "invalid_scope: nope",
            &kErrInvalidScope},
           {401, R"({"error":"invalid_client","error_description":"Unauthorized"})",
            "token endpoint error: invalid_client: Unauthorized", nullptr},
           {400, R"({"error":"unsupported_grant_type"})",
            "token endpoint error: unsupported_grant_type: ", nullptr},
           {502, "<html><body>Bad Gateway</body></html>", "token endpoint http 502", nullptr},
           {400, R"({"message":"no error member"})", "token endpoint http 400", nullptr},
           {500, "", "token endpoint http 500", nullptr},
           // Microsoft's descriptions span lines; messages stay on one.
           {400,
            R"({"error":"invalid_grant","error_description":"AADSTS700082: expired.\r\nTrace ID: )"
            R"(t\r\nCorrelation ID: c\r\n"})",
            "invalid_grant: AADSTS700082: expired. Trace ID: t Correlation ID: c",
            &kErrInvalidGrant},
           {400, R"({"error":"x\u001b[2J","error_description":"\u001b]52;c;eA==\u0007"})",
            R"(token endpoint error: x\x1b[2J: \x1b]52;c;eA==\x07)", nullptr},
       }) {
    answer(c.status, c.body);
    auto response = refresh();
    ASSERT_FALSE(response) << c.body;
    EXPECT_EQ(response.error().message(), c.message);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(response.error().is(*c.sentinel)) << c.body;
    }
    // Also covers the cases with a null sentinel, which the check above skips: no other error may
    // pass for invalid_grant.
    EXPECT_FALSE(c.sentinel != &kErrInvalidGrant && response.error().is(kErrInvalidGrant));
  }
}

// Only refusals of the grant or the client need a new sign-in; every other
// failed answer may pass.
TEST_F(TokenEndpointTest, RefusalsOfTheGrantOrClientAreMarkedRejected) {
  struct Case {
    int status;
    std::string body;
    bool rejected;
  };
  // The error code decides, not the HTTP status: 400 stands on both sides, with invalid_grant
  // rejected and invalid_scope not. An invalid_grant therefore matches both kErrInvalidGrant and
  // kErrGrantRejected.
  for (const auto& c : std::vector<Case>{
           {400, R"({"error":"invalid_grant","error_description":"revoked"})", true},
           {401, R"({"error":"invalid_client","error_description":"unknown"})", true},
           {400, R"({"error":"unauthorized_client","error_description":"no"})", true},
           {400, R"({"error":"invalid_scope","error_description":"nope"})", false},
           {400, R"({"error":"invalid_request","error_description":"bad"})", false},
           {429, R"({"error":"slow_down","error_description":"later"})", false},
           {502, "<html>Bad Gateway</html>", false},
       }) {
    answer(c.status, c.body);
    auto response = refresh();
    ASSERT_FALSE(response) << c.body;
    EXPECT_EQ(response.error().is(kErrGrantRejected), c.rejected) << c.body;
  }
}

// Status 200 alone is not success. The bodies are no JSON at all, a lifetime given as a string, an
// object cut off in the middle of a value, and an array where an object is needed.
TEST_F(TokenEndpointTest, UndecodableSuccessIsAnError) {
  for (std::string body : {"not json", R"({"access_token":"a","expires_in":"soon"})",
                           R"({"access_token":"tru)", "[]"}) {
    answer(200, body);
    auto response = refresh();
    ASSERT_FALSE(response) << body;
    // Only the prefix is compared, which leaves the decoder's own wording free to change.
    EXPECT_TRUE(response.error().message().starts_with("decode token response: "))
        << response.error().message();
  }
}

// Integers above the int64 range stop at its maximum: 18446744073709551615 becomes
// 9223372036854775807. Numbers read as floating point are held within 2^62 either way, so 1e300
// gives 4611686018427387904, and fractions are cut, 3600.9 to 3600. Converting such a large double
// without a bound would be undefined behavior in C++.
TEST_F(TokenEndpointTest, LifetimesBeyondInt64Saturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string expiresIn;
    std::int64_t seconds;
  } cases[] = {
      {"3599", 3599},
      {"9223372036854775807", kMax},
      {"18446744073709551615", kMax},
      {"1e300", std::int64_t{1} << 62},
      {"-1e300", -(std::int64_t{1} << 62)},
      {"3600.9", 3600},
  };
  for (const auto& c : cases) {
    // The number is pasted in as text, so the decoder sees these very digits and not a value
    // already rounded by a conversion here.
    answer(200, R"({"access_token":"a","expires_in":)" + c.expiresIn + "}");
    auto response = refresh();
    ASSERT_TRUE(response) << c.expiresIn << ": " << response.error().message();
    EXPECT_EQ(response->expiresIn, c.seconds) << c.expiresIn;
  }
}

TEST_F(TokenEndpointTest, TransportFailureIsWrapped) {
  // Nothing is expected to listen on port 1, so the connection fails and there is no HTTP status
  // to report. The message must name the request that failed.
  endpoint_.tokenURL = "http://127.0.0.1:1/token";
  auto response = refresh();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("token endpoint request failed: POST "))
      << response.error().message();
}

}  // namespace
}  // namespace eqo::oauth
