#include "util/casefold.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace eqo {
namespace {

// Decodes one UTF-8 character at `pos`; invalid bytes decode as themselves.
char32_t decode(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. A continuation byte in lead
  // position gives 0 and is taken alone.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  // A sequence cut off by the end of the text also falls back to one byte. `pos` moves forward on
  // every path, which is what ends the callers' loops.
  if (length <= 1 || pos + length > text.size()) {
    ++pos;
    return lead;
  }
  // Keeps the payload bits of the lead byte. For 0xC3 0x84 the mask is 0x1F, leaving 3; then 3 <<
  // 6 | 4 gives 0xC4, the letter Ä.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return value;
}

char32_t foldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which has no case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
    // Upper and lower case alternate in this block, but the upper-case letter is odd in these two
    // ranges and even elsewhere: 0x139 becomes 0x13A, while 0x100 becomes 0x101.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c % 2 == 1) ? c + 1 : c;  // Latin Extended-A
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (foldCase(decode(a, i)) != foldCase(decode(b, j))) return false;
  }
  // Both texts must be used up, so "ab" does not equal "abc".
  return i == a.size() && j == b.size();
}

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = decode(text, pos);
    if (pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
      out += text[start];  // a stray byte stays as it was
      continue;
    }
    appendUtf8(out, foldCase(c));
  }
  return out;
}

}  // namespace eqo
