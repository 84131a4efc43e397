#pragma once

#include <random>
#include <string>
#include <vector>

namespace eqo::testing {

// Pieces of text from every character class that settings files must carry
// unchanged: YAML indicators, words that read as other types, controls,
// line separators, non-characters and text from every UTF-8 length.
inline const std::vector<std::string>& oddTextPieces() {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> all = {
        "a",      "Z",      "0",      "17",     " ",          "  ",         "\t",     "\n",
        "\r\n",   "\r",     "\x01",   "\x1b",   "\x1f",       "\x7f",       "\"",     "\\",
        "'",      ":",      ": ",     " #",     "#",          "-",          "- ",     "?",
        "? ",     "!",      "&",      "*",      "|",          ">",          "%",      "@",
        "`",      "{",      "}",      "[",      "]",          ",",          "...",    "---",
        "~",      "null",   "true",   "No",     "0x1F",       "1e3",        "0o7",    ".inf",
        "12:30",  "<<",     "\u00e9", "\u00a0", "\u0085",     "\u2028",     "\u2029", "\ufeff",
        "\ufffe", "\uffff", "\u0080", "\u009f", "\U0001F600", "\U0010FFFF", "\ud7ff", "\ue000",
        "\ufffd"};
    all.emplace_back(1, '\0');
    return all;
  }();
  return pieces;
}

// A text of a few random pieces; now and then longer than an implicit YAML
// key may be.
inline std::string oddText(std::mt19937& random) {
  const auto& pieces = oddTextPieces();
  std::string text;
  std::size_t count = random() % 6;
  for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
  if (random() % 8 == 0) {
    std::string piece = pieces[random() % pieces.size()];
    while (text.size() < 1100) text += piece;
  }
  return text;
}

}  // namespace eqo::testing
