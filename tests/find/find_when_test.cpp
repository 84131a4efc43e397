// Message times far outside the usual range in find's hits.
#include <gtest/gtest.h>

#include "find/hit.hpp"

namespace eqo::find {
namespace {

TEST(FindWhenTest, TimesPastTheRangeKeepTheirOffsetWithoutOverflow) {
  struct Case {
    const char* text;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {"2026-03-02T10:00:00+01:00", "2026-03-02T10:00:00+01:00"},
           // Read as the latest time there is, which the shift cannot pass.
           {"2426-11-10T15:03:18+01:00", "2262-04-11T23:47:16.854775807+01:00"},
           {"2426-11-10T15:03:18-01:00", "2262-04-11T22:47:16.854775807-01:00"},
           {"1700-01-01T00:00:00+14:00", "1700-01-01T00:00:00+14:00"},
       }) {
    When when = parseWhen(c.text);
    EXPECT_EQ(when.rfc3339(), c.shown) << c.text;
    EXPECT_FALSE(when.localMinutes().empty());
  }
}

}  // namespace
}  // namespace eqo::find
