/*
 * Checks that the local-time helpers agree with one another, so it holds in whatever time zone the
 * tests run.
 */
#include "util/local_time.hpp"

#include <gtest/gtest.h>

#include "util/rfc3339.hpp"

namespace eqo {
namespace {

TEST(LocalTime, MinutesAndFormatsAgreeOnOneCalendar) {
  for (const char* text :
       {"2026-11-10T15:03:18Z", "1970-01-01T00:00:00Z", "2262-04-11T23:47:15Z"}) {
    TimePoint t = parseRFC3339(text).value();
    const std::tm local = localCalendar(t);
    EXPECT_EQ(localMinutes(t), formatLocal(t, "%Y-%m-%d %H:%M")) << text;
    // std::tm counts years from 1900.
    EXPECT_EQ(formatLocal(t, "%Y"), std::to_string(local.tm_year + 1900)) << text;
  }
  EXPECT_EQ(formatLocal(parseRFC3339("2026-11-10T15:03:18Z").value(), ""), "");
}

}  // namespace
}  // namespace eqo
