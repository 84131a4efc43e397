/*
 * Turns arbitrary bytes into printable text in two styles: quote escapes everything in place
 * between double quotes, while singleLine also folds line breaks into single blanks. Both walk the
 * text by index and use utf8SequenceLength to decide whether bytes from 0x80 up are copied as a
 * sequence or escaped one at a time.
 */
#include "util/quote.hpp"

#include <fmt/format.h>

namespace eqo {
namespace {

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when invalid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t codepoint = 0;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads above 0xF4 would pass
  // U+10FFFF, so neither is accepted.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codepoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codepoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codepoint = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    codepoint = (codepoint << 6) | (byte(i + k) & 0x3F);
  }
  // Three- and four-byte overlong forms share their lead byte with valid ones, so they show only
  // in the decoded value: E0 80 80 decodes to 0.
  bool overlong = (length == 3 && codepoint < 0x800) || (length == 4 && codepoint < 0x10000);
  bool surrogate = codepoint >= 0xD800 && codepoint <= 0xDFFF;
  if (overlong || surrogate || codepoint > 0x10FFFF) return 0;
  return length;
}

// Length of the line break at `text[i]` (LF, CR, VT, FF, NEL, U+2028,
// U+2029), or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  if (std::string_view("\n\r\v\f").find(text[i]) != std::string_view::npos) return 1;
  for (std::string_view mark : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (text.substr(i, mark.size()) == mark) return mark.size();
  }
  return 0;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// One character of `text` at `i` as it may be shown, escaped when it is a
// control character or not UTF-8; `i` moves past it.
void appendShown(std::string& out, std::string_view text, std::size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) {
    std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
    } else {
      out.append(text.substr(i, n));
    }
    // An invalid byte is passed alone, so a valid sequence right after it is still recognised.
    i += n == 0 ? 1 : n;
    return;
  }
  if (c == '\t') {
    out += "\\t";
  } else if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\x{:02x}", c);
  } else {
    out.push_back(static_cast<char>(c));
  }
  ++i;
}

}  // namespace

std::string singleLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Blanks are held back until it is known whether a line break follows
  // them; those next to a break go with it.
  std::size_t blanksFrom = 0, blanks = 0;
  bool broken = false;
  auto flushBlanks = [&] {
    // Held blanks are contiguous single bytes, so a start and a count describe the run.
    // appendShown moves k on and writes a tab as \t.
    for (std::size_t k = blanksFrom; k < blanksFrom + blanks;) appendShown(out, text, k);
    blanks = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = lineBreakLength(text, i); n > 0) {
      broken = true;
      blanks = 0;
      i += n;
    } else if (isBlank(text[i])) {
      // After a break, blanks are passed over without being counted; before one, only the first
      // sets the start of the run.
      if (!broken && blanks++ == 0) blanksFrom = i;
      ++i;
    } else {
      // A run of breaks and blanks gives one blank, written only once more text follows: "a \n\t
      // b" becomes "a b". With nothing written yet, the blank is left out.
      if (broken && !out.empty()) out += ' ';
      if (!broken) flushBlanks();
      broken = false;
      appendShown(out, text, i);
    }
  }
  // Blanks at the end without a break are kept; a trailing break leaves nothing.
  if (!broken) flushBlanks();
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (std::size_t n = utf8SequenceLength(text, i); n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += fmt::format("\\x{:02x}", c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace eqo
