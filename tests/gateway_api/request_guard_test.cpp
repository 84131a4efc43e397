/*
 * Pins down which requests the guard admits, using tables of header values passed straight to its
 * functions without a server. checkHostAndOrigin is judged by its refusal text, so a request
 * turned away for the wrong reason also fails. bearerMatches only answers yes or no.
 */
#include "gateway/api/request_guard.hpp"

#include <gtest/gtest.h>

namespace eqo::gateway::api {
namespace {

struct GuardCase {
  const char* host;
  // nullopt means no Origin header; the string "null" is a header that was sent, and is refused.
  std::optional<std::string> origin;
  bool token;
  std::string refusal;  // empty: admitted
};

TEST(RequestGuard, RefusesRebindingShapedRequests) {
  const std::vector<GuardCase> cases = {
      {"127.0.0.1:14321", std::nullopt, false, ""},
      {"10.8.0.1:14321", std::nullopt, false, ""},
      {"[::1]:14321", std::nullopt, false, ""},
      {"localhost:14321", std::nullopt, false, ""},
      {"LOCALHOST", std::nullopt, false, ""},
      {"attacker.example:14321", std::nullopt, false, "bad host"},
      {"attacker.example:14321", std::nullopt, true, ""},
      {"", std::nullopt, false, "bad host"},
      {"127.0.0.1:14321", "http://127.0.0.1:14321", false, ""},
      {"localhost:80", "http://localhost", false, ""},
      {"127.0.0.1:14321", "http://attacker.example:14321", false, "bad origin"},
      {"127.0.0.1:14321", "http://127.0.0.1:8080", false, "bad origin"},
      {"127.0.0.1:14321", "null", false, "bad origin"},
      {"attacker.example:14321", "http://attacker.example:14321", true, ""},
      {"10.8.0.1:14321", "http://evil.example", true, "bad origin"},
  };
  for (const auto& c : cases) {
    auto result = checkHostAndOrigin(c.host, c.origin, c.token);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.has_value()) << c.host << " " << c.origin.value_or("-");
    } else {
      ASSERT_FALSE(result.has_value()) << c.host << " " << c.origin.value_or("-");
      EXPECT_EQ(result.error().message(), c.refusal);
    }
  }
}

TEST(RequestGuard, BearerTokenInEveryWrongShape) {
  EXPECT_TRUE(bearerMatches("Bearer s3cret", "s3cret"));
  // The match is exact: scheme and token are case-sensitive, and a missing, doubled or trailing
  // space fails.
  for (const char* wrong :
       {"", "Bearer", "Bearer ", "bearer s3cret", "Bearer s3cre", "Bearer s3cret ",
        "Bearer  s3cret", "Basic s3cret", "s3cret", "Bearer S3CRET"}) {
    EXPECT_FALSE(bearerMatches(wrong, "s3cret")) << wrong;
  }
}

}  // namespace
}  // namespace eqo::gateway::api
