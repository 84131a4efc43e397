/*
 * Converts between bytes and unpadded URL-safe base64 text. The encoder turns three bytes at a
 * time into four letters and then handles one or two leftover bytes. The decoder looks each letter
 * up in a table derived at compile time from the encoder's alphabet, so the two directions cannot
 * drift apart.
 */
#include "crypto/base64url.hpp"

#include <array>

namespace eqo::crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts kAlphabet: 'A' gives 0, '_' gives 63, and bytes outside it keep -1, which is how '=' and
// line breaks get rejected.
constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr auto kDecode = decodeTable();

}  // namespace

std::string encodeBase64Url(std::string_view bytes) {
  std::string out;
  // The exact length, 4/3 rounded up: 1 byte gives 2 letters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned value = (byteAt(i) << 16) | (byteAt(i + 1) << 8) | byteAt(i + 2);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += kAlphabet[(value >> 6) & 63];
    out += kAlphabet[value & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bits count as zero: "f" (0x66) becomes 25 and 32, "Zg".
    unsigned value = byteAt(i) << 16;
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
  } else if (rest == 2) {
    unsigned value = (byteAt(i) << 16) | (byteAt(i + 1) << 8);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += kAlphabet[(value >> 6) & 63];
  }
  return out;
}

Result<std::string> decodeBase64Url(std::string_view text) {
  // A single letter left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return failf("illegal base64 data: length {}", text.size());
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = kDecode[static_cast<unsigned char>(text[i])];
    if (value < 0) return failf("illegal base64 data at input byte {}", i);
    // Old bits may shift out at the top; at most the low 12 are still needed.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, or the text is not a canonical encoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    // "Zg" passes, but "Zh" ends in the bits 0001 and fails.
    return failf("illegal base64 data at input byte {}", text.size() - 1);
  }
  return out;
}

}  // namespace eqo::crypto
