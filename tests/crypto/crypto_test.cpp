/*
 * Checks the base64, AES-GCM and random byte helpers against known answers, and checks that
 * malformed or altered input comes back as an error.
 */
#include <gtest/gtest.h>

#include "crypto/aead.hpp"
#include "crypto/base64.hpp"
#include "crypto/random.hpp"

namespace eqo::crypto {
namespace {

// Reads two digits per byte; an odd digit at the end is ignored.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // The last pair covers "+" and "/", the two characters in which the standard alphabet differs
  // from the URL-safe one.
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"},
                                                                    {"\xfb\xff", "+/8="}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(base64Encode(plain), text);
    EXPECT_EQ(base64Decode(text).value(), plain);
  }
  // Line breaks are skipped, both within the text and at its end.
  EXPECT_EQ(base64Decode("Zm9v\nYmFy\n").value(), "foobar");
}

TEST(Base64Test, RejectsMalformedText) {
  // "Zh==" has correct padding but is refused because "h" sets bits beyond the single decoded
  // byte; "Zg==" is the one accepted spelling. The last two entries have data after the padding
  // and the URL-safe alphabet.
  for (const char* bad :
       {"Zm9", "Zg", "Zg=", "Zg===", "Zm9v!", "Zh==", "Z===", "Zg==Zg==", "-_8="}) {
    auto decoded = base64Decode(bad);
    EXPECT_FALSE(decoded) << bad;
  }
  // The reported position counts from zero, so "!" is at 2.
  EXPECT_EQ(base64Decode("ab!d").error().message(), "illegal base64 data at input byte 2");
}

TEST(AesGcmTest, MatchesTheKnownAnswerAndAuthenticates) {
  // McGrew and Viega's GCM test case 14 (256-bit zero key, zero nonce, one zero block).
  auto cipher = AesGcm::create(std::string(32, '\0')).value();
  std::string nonce(12, '\0');
  auto sealed = cipher.seal(nonce, std::string(16, '\0')).value();
  // The sealed text is 32 bytes: 16 of ciphertext, then the 16-byte tag.
  EXPECT_EQ(sealed, fromHex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
  EXPECT_EQ(cipher.open(nonce, sealed).value(), std::string(16, '\0'));

  // Byte 20 lies in the tag, so the ciphertext is unchanged and the tag comparison alone must
  // fail.
  sealed[20] ^= 1;
  EXPECT_TRUE(cipher.open(nonce, sealed).error().is(kErrAuthFailed));
  // Input shorter than a tag gives the same error as a wrong tag, and so does a nonce of the wrong
  // length.
  EXPECT_TRUE(cipher.open(nonce, "short").error().is(kErrAuthFailed));
  EXPECT_TRUE(cipher.open("bad nonce", sealed).error().is(kErrAuthFailed));
  EXPECT_EQ(AesGcm::create("short").error().message(), "invalid key size 5");
}

TEST(RandomTest, DrawsDistinctBytes) {
  EXPECT_EQ(randomBytes(32).value().size(), 32u);
  // Two equal draws of 16 bytes have a chance of 1 in 2^128, so a failure here means the generator
  // repeats itself.
  EXPECT_NE(randomBytes(16).value(), randomBytes(16).value());
}

}  // namespace
}  // namespace eqo::crypto
