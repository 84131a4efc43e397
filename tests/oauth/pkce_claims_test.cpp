/*
 * Checks the pure helpers of the sign-in: PKCE verifier, challenge and state, the base64url codec
 * beneath them, and the reading of claims from an ID token. Random values are tested by shape and
 * by differing between calls, the challenge by the RFC's published pair, and parsing failures by
 * the start of their messages.
 */
#include <regex>

#include <gtest/gtest.h>

#include "crypto/base64url.hpp"
#include "oauth/claims.hpp"
#include "oauth/pkce.hpp"

namespace eqo::oauth {
namespace {

TEST(Pkce, VerifierChallengeAndStateHaveTheirShapes) {
  auto verifier = generateVerifier();
  ASSERT_TRUE(verifier);
  // Unpadded base64url holds 6 bits per character, so 86 characters carry 64 bytes, and the 43 of
  // the challenge carry a 32-byte SHA-256 digest. The state's 64 hex digits are 32 bytes.
  EXPECT_TRUE(std::regex_match(*verifier, std::regex("[A-Za-z0-9_-]{86}")));
  EXPECT_TRUE(std::regex_match(challenge(*verifier), std::regex("[A-Za-z0-9_-]{43}")));
  auto state = generateState();
  ASSERT_TRUE(state);
  EXPECT_TRUE(std::regex_match(*state, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(*generateVerifier(), *verifier);
  EXPECT_NE(*generateState(), *state);
}

TEST(Pkce, ChallengeMatchesRfc7636Example) {
  EXPECT_EQ(challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64Url, RoundTripsAndRejectsPaddingAndForeignBytes) {
  // Lengths 0 to 6 cover each remainder modulo 3, where the size of the last group differs.
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\x00"}) {
    auto decoded = crypto::decodeBase64Url(crypto::encodeBase64Url(text));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, text);
  }
  // The 16 bits split into 62, 63 and 60, which gives "-", "_" and "8"; the first two are where
  // this alphabet differs from plain base64.
  EXPECT_EQ(crypto::encodeBase64Url("\xfb\xff"), "-_8");
  // Rejected in turn: padding, a character of the plain alphabet, and a lone character, whose 6
  // bits cannot fill a byte.
  EXPECT_FALSE(crypto::decodeBase64Url("Zm9vYg=="));
  EXPECT_FALSE(crypto::decodeBase64Url("Zm9v+g"));
  EXPECT_FALSE(crypto::decodeBase64Url("Z"));
}

// Puts the payload in the middle of three dot-separated segments, the one the claims are read
// from.
std::string token(const std::string& payload) {
  return "eyJhbGciOiJub25lIn0." + crypto::encodeBase64Url(payload) + ".sig";
}

TEST(ParseClaims, ReadsTheFourMembersAndIgnoresOthers) {
  auto claims = parseClaims(token(
      R"({"sub":"123","email":"a@b.c","upn":"u@corp","preferred_username":"pu","aud":["x"],"exp":1})"));
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->sub, "123");
  EXPECT_EQ(claims->email, "a@b.c");
  EXPECT_EQ(claims->upn, "u@corp");
  EXPECT_EQ(claims->preferredUsername, "pu");
}

// Messages are compared by prefix, since the decoder's own detail may follow. The last row is
// valid JSON and still fails, because a member that is read must be a string.
TEST(ParseClaims, MalformedTokensFailWithTheirMessages) {
  struct Case {
    std::string token;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"a.b", "malformed id token: expected 3 segments"},
           {"a.b.c.d", "malformed id token: expected 3 segments"},
           {"", "malformed id token: expected 3 segments"},
           {"h." + crypto::encodeBase64Url("{\"sub\":\"1\"}") + "=.s", "decode id token payload: "},
           {"h.%%%.s", "decode id token payload: "},
           {token("not json"), "parse id token claims: "},
           {token("[1]"), "parse id token claims: "},
           {token(R"({"email":5})"), "parse id token claims: "},
       }) {
    auto claims = parseClaims(c.token);
    ASSERT_FALSE(claims) << c.token;
    EXPECT_TRUE(claims.error().message().starts_with(c.message))
        << c.token << " → " << claims.error().message();
  }
}

}  // namespace
}  // namespace eqo::oauth
