/*
 * Checks that trimSpace takes the six ASCII white-space characters off both ends, but not a UTF-8
 * no-break space.
 */
#include "util/trim.hpp"

#include <gtest/gtest.h>

namespace eqo {
namespace {

TEST(Trim, TakesOffWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""}, {" \t\n\r\v\f", ""}, {"  a b \n", "a b"}, {"x", "x"}, {"\xC2\xA0x", "\xC2\xA0x"}};
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace eqo
