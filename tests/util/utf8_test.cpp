/*
 * Checks appendUtf8 on both sides of each length boundary, where a range test off by one picks the
 * wrong byte count: 0x7F takes one byte, 0x80 two.
 */
#include "util/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace eqo {
namespace {

TEST(AppendUtf8, EncodesEachLengthToItsLastCodePoint) {
  struct Case {
    char32_t rune;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Text already in the string must survive the append.
    std::string out = "a";
    appendUtf8(out, c.rune);
    EXPECT_EQ(out, "a" + c.bytes) << static_cast<unsigned>(c.rune);
  }
}

}  // namespace
}  // namespace eqo
