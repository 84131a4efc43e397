// Numbers and times from outside at the ends of their ranges and beyond.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "util/duration.hpp"
#include "util/json_integer.hpp"
#include "util/rfc3339.hpp"
#include "util/time_arithmetic.hpp"

namespace eqo {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::seconds;

// The clock counts nanoseconds in 64 bits from 1970, so it reaches about 292 years either way,
// from September 1677 to April 2262.
constexpr auto kMaxTime = TimePoint::max();
constexpr auto kMinTime = TimePoint::min();
const TimePoint kNow = TimePoint(seconds(1'798'000'000));

TimePoint at(const char* text) {
  return parseRFC3339(text).value();
}

// A result outside the range must stop at its end, since signed overflow is undefined. From 1700
// to 2026 is about 326 years, more than a Duration holds, so that difference reads as max() and
// its reverse as min().
TEST(SaturatingTimeTest, DifferencesAndSumsStopAtTheEnds) {
  struct Case {
    TimePoint a, b;
    Duration difference;
  };
  for (const Case& c : std::vector<Case>{
           {kNow, kNow - hours(2), hours(2)},
           {kNow, at("1700-01-01T00:00:00Z"), Duration::max()},
           {at("1700-01-01T00:00:00Z"), kNow, Duration::min()},
           {kNow, kZeroTime, Duration::max()},
           {kMinTime, kMaxTime, Duration::min()},
           {kMaxTime, kMinTime, Duration::max()},
           {kMaxTime, kMaxTime, Duration::zero()},
       }) {
    EXPECT_EQ(saturatingDifference(c.a, c.b), c.difference)
        << formatRFC3339(c.a) << " - " << formatRFC3339(c.b);
  }
  EXPECT_EQ(saturatingAdd(kNow, hours(1)), kNow + hours(1));
  EXPECT_EQ(saturatingAdd(kMaxTime, hours(1)), kMaxTime);
  EXPECT_EQ(saturatingAdd(kMinTime, -hours(1)), kMinTime);
  // Clamping is for sums that leave the range; a step back inside from the end is exact.
  EXPECT_EQ(saturatingAdd(kMaxTime, -hours(1)), kMaxTime - hours(1));
}

TEST(SaturatingTimeTest, TimesBeyondTheRangeReadAsItsEnds) {
  EXPECT_EQ(at("2426-11-10T15:03:18+01:00"), kMaxTime);
  // In UTC this falls in year 10000, because the offset of -23:59 adds almost a day.
  EXPECT_EQ(at("9999-12-31T23:59:59-23:59"), kMaxTime);
  EXPECT_EQ(at("1600-01-01T00:00:00Z"), kZeroTime);
  EXPECT_EQ(formatRFC3339(at("1700-01-01T00:00:00Z")), "1700-01-01T00:00:00Z");
  // Early 1677 lies in the range: what is written reads back the same.
  EXPECT_EQ(formatRFC3339(at("1678-01-01T00:00:00+14:00")), "1677-12-31T10:00:00Z");
  EXPECT_EQ(at("1677-12-31T10:00:00Z"), at("1678-01-01T00:00:00+14:00"));
  // The range starts at 00:12:43.145224192, so the whole second 43 lies just before it and 44 just
  // inside.
  EXPECT_EQ(at("1677-09-21T00:12:43Z"), kZeroTime);
  EXPECT_EQ(formatRFC3339(at("1677-09-21T00:12:44Z")), "1677-09-21T00:12:44Z");
  EXPECT_EQ(formatRFC3339(kMinTime + Duration(1)), "1677-09-21T00:12:43.145224193Z");
  EXPECT_EQ(formatRFC3339(kMaxTime), "2262-04-11T23:47:16.854775807Z");
}

// Halves round away from zero, a zero unit changes nothing, and a multiple beyond the range
// becomes the end. The maximum ends in 807: 10 below it ends in 797 and rounds by 100 to 800,
// which is 7 below the maximum.
TEST(RoundDurationTest, NearTheEndsOfTheRange) {
  constexpr Duration kMax = Duration::max();
  constexpr Duration kMin = Duration::min();
  struct Case {
    Duration d, unit, rounded;
  };
  // kMax is odd, so kMax / 2 is just under half of it and goes to zero, while one more is past
  // half and goes up.
  for (const Case& c : std::vector<Case>{
           {Duration(1'499), Duration(1'000), Duration(1'000)},
           {Duration(1'500), Duration(1'000), Duration(2'000)},
           {Duration(-1'500), Duration(1'000), Duration(-2'000)},
           {Duration(-1'499), Duration(1'000), Duration(-1'000)},
           {kMax, Duration(1'000), kMax},
           {kMax, seconds(1), kMax},
           {kMax - Duration(10), Duration(100), kMax - Duration(7)},
           {kMax - Duration(7), Duration(100), kMax - Duration(7)},
           {kMax - Duration(300), Duration(1'000), kMax},
           {kMin, seconds(1), kMin},
           {kMin + Duration(10), Duration(100), kMin + Duration(8)},
           {kMin + Duration(300), Duration(1'000), kMin},
           {kMax, kMax, kMax},
           {kMax / 2 + Duration(1), kMax, kMax},
           {kMax / 2, kMax, Duration::zero()},
           {kMin, kMax, kMin + Duration(1)},  // -kMax is the nearest multiple
           {Duration(7), Duration::zero(), Duration(7)},
       }) {
    EXPECT_EQ(roundDuration(c.d, c.unit), c.rounded) << c.d.count() << " by " << c.unit.count();
  }
}

// integerIn goes by value, not spelling: 7.0 and 7e2 pass, 7.5 does not. clampedIntegerIn drops
// the fraction and stops at the type's ends, so 7.5 gives 7. Both refuse strings and booleans.
TEST(JsonIntegerTest, OnlyWholeNumbersTheTypeHolds) {
  struct Case {
    const char* text;
    std::optional<int> asInt;
    std::optional<std::int64_t> asInt64;
    std::optional<int> clampedInt;
  };
  constexpr int kIntMax = std::numeric_limits<int>::max();
  constexpr int kIntMin = std::numeric_limits<int>::min();
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  // The parser stores integers too big for 64 unsigned bits as doubles. 9.223372036854775807e18
  // becomes the double 2^63, one more than std::int64_t holds, so it must be refused and not cast.
  for (const Case& c : std::vector<Case>{
           {"7", 7, 7, 7},
           {"-7", -7, -7, -7},
           {"7.0", 7, 7, 7},
           {"7e2", 700, 700, 700},
           {"7.5", std::nullopt, std::nullopt, 7},
           {"2147483647", kIntMax, kIntMax, kIntMax},
           {"2147483648", std::nullopt, 2147483648LL, kIntMax},
           {"-2147483649", std::nullopt, -2147483649LL, kIntMin},
           {"9223372036854775807", std::nullopt, kI64Max, kIntMax},
           {"9223372036854775808", std::nullopt, std::nullopt, kIntMax},
           {"18446744073709551615", std::nullopt, std::nullopt, kIntMax},
           {"76666666666666666666", std::nullopt, std::nullopt, kIntMax},
           {"9.223372036854775807e18", std::nullopt, std::nullopt, kIntMax},
           {"5e55", std::nullopt, std::nullopt, kIntMax},
           {"-1e300", std::nullopt, std::nullopt, kIntMin},
           {"1e300", std::nullopt, std::nullopt, kIntMax},
           {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
           {"true", std::nullopt, std::nullopt, std::nullopt},
       }) {
    json value = json::parse(c.text);
    EXPECT_EQ(integerIn<int>(value), c.asInt) << c.text;
    EXPECT_EQ(integerIn<std::int64_t>(value), c.asInt64) << c.text;
    EXPECT_EQ(clampedIntegerIn<int>(value), c.clampedInt) << c.text;
  }
}

// Null and absent members take the fallback, 0 unless given. A number that does not fit throws, so
// it cannot pass for a missing one.
TEST(JsonIntegerTest, MembersThatDoNotFitThrowOutOfRange) {
  json doc = json::parse(R"({"pid": 76666666666666666666, "events": 5e55, "ok": 3, "no": null})");
  EXPECT_EQ(integerMemberOr<int>(doc, "ok"), 3);
  EXPECT_EQ(integerMemberOr<int>(doc, "no", 9), 9);
  EXPECT_EQ(integerMemberOr<int>(doc, "absent"), 0);
  // Caught by hand because the text is checked too: it must name the member.
  try {
    integerMemberOr<int>(doc, "pid");
    ADD_FAILURE() << "a pid beyond int was accepted";
  } catch (const json::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("pid: number out of range"), std::string::npos);
  }
  EXPECT_THROW(integerMemberOr<std::int64_t>(doc, "events"), json::out_of_range);
  EXPECT_EQ(clampedMemberOr<std::int64_t>(doc, "events"), std::numeric_limits<std::int64_t>::max());
  // Clamping mends size alone; a string in place of a number still throws.
  EXPECT_THROW(clampedMemberOr<int>(json{{"n", "x"}}, "n"), json::type_error);
}

}  // namespace
}  // namespace eqo
