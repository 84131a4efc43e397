/*
 * Shortens text to a number of characters, counting UTF-8 code points so that a cut never splits
 * one.
 */
#include "find/one_line.hpp"

#include "contacts/contact.hpp"

namespace eqo::find {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool startsCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

std::string oneLine(std::string_view text, std::size_t width) {
  std::string line = contacts::collapseSpace(text);
  std::size_t characters = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!startsCharacter(line[i])) continue;
    // Leaves one place for the "…": "abcdef" at width 4 is cut at 3.
    if (width > 0 && characters == width - 1) cut = i;
    ++characters;
  }
  if (characters <= width) return line;
  if (width == 0) return "";
  return line.substr(0, cut) + "\xE2\x80\xA6";
}

}  // namespace eqo::find
