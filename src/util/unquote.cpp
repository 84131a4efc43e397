/*
 * Decodes a double-quoted string in one pass: unquote strips the outer quotes and copies plain
 * bytes, and at each backslash readEscape appends the decoded value and returns where to go on. A
 * malformed escape, a bare quote or a raw newline makes the whole result nullopt, and the text
 * built so far is dropped.
 */
#include "util/unquote.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace eqo {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hex digits at `text[at]`, or nullopt.
std::optional<std::uint32_t> hexValue(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    int digit = hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Surrogates have no valid UTF-8 form, and appendUtf8 does not test for them or for values above
// 0x10FFFF.
bool validRune(std::uint32_t rune) {
  return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF);
}

// Reads the escape after the backslash at `text[i]` into `out`; returns
// the index after it, or 0 when the escape is malformed.
std::size_t readEscape(std::string_view text, std::size_t i, std::string& out) {
  // A good escape returns at least i + 2, which leaves 0 free to mean failure. A lone backslash at
  // the end of the inner text fails here.
  if (i + 1 >= text.size()) return 0;
  char kind = text[i + 1];
  switch (kind) {
    case 'a':
      out += '\a';
      return i + 2;
    case 'b':
      out += '\b';
      return i + 2;
    case 'f':
      out += '\f';
      return i + 2;
    case 'n':
      out += '\n';
      return i + 2;
    case 'r':
      out += '\r';
      return i + 2;
    case 't':
      out += '\t';
      return i + 2;
    case 'v':
      out += '\v';
      return i + 2;
    case '\\':
      out += '\\';
      return i + 2;
    case '"':
      out += '"';
      return i + 2;
    case 'x': {
      auto value = hexValue(text, i + 2, 2);
      if (!value) return 0;
      out += static_cast<char>(*value);
      return i + 4;
    }
    case 'u':
    case 'U': {
      std::size_t count = kind == 'u' ? 4 : 8;
      auto value = hexValue(text, i + 2, count);
      if (!value || !validRune(*value)) return 0;
      appendUtf8(out, *value);
      return i + 2 + count;
    }
    default:
      break;
  }
  // Octal takes exactly three digits: \101 gives 65, "A", while \400 gives 256, more than a byte,
  // and is refused below.
  if (kind < '0' || kind > '7' || i + 4 > text.size()) return 0;
  std::uint32_t value = 0;
  for (std::size_t k = i + 1; k < i + 4; ++k) {
    if (text[k] < '0' || text[k] > '7') return 0;
    value = value * 8 + static_cast<std::uint32_t>(text[k] - '0');
  }
  if (value > 0xFF) return 0;
  out += static_cast<char>(value);
  return i + 4;
}

}  // namespace

std::optional<std::string> unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size();) {
    char c = inner[i];
    // readEscape consumes escaped quotes, so one seen here is bare.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    std::size_t next = readEscape(inner, i, out);
    if (next == 0) return std::nullopt;
    i = next;
  }
  return out;
}

}  // namespace eqo
