/*
 * Checks the text forms the program reads and prints: quoted values, durations, RFC 3339 times,
 * single-line messages, tables and JSON. Tests with many inputs walk an array of cases. Output is
 * compared byte for byte, so a change of spacing, escaping or wording in the helpers fails here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "util/duration.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/rfc3339.hpp"
#include "util/table.hpp"

namespace eqo {
namespace {

using namespace std::chrono_literals;

TEST(Quote, EscapesLikeMessagesShowValues) {
  // The explicit length 2 keeps the NUL byte, which would otherwise end the string. Valid UTF-8
  // stays as it is, while a stray 0xFF becomes \xff.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"google:work", R"("google:work")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", R"("bad\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Duration, ParsesCompactUnits) {
  struct Case {
    std::string text;
    Duration value;
  } cases[] = {
      {"1h30m", 90min}, {"90s", 90s},    {"500ms", 500ms}, {"1ms", 1ms},
      {"0", 0s},        {"1.5h", 90min}, {"-2m", -2min},   {"1h2m3s4ms", 1h + 2min + 3s + 4ms},
      {"10us", 10us},   {"3ns", 3ns},    {".5s", 500ms},
  };
  for (const auto& c : cases) {
    auto parsed = parseDuration(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

// A unit runs up to the next digit, hence the unit h- in 1h-2m: a sign counts only at the front.
// 99999999999h is well formed but overflows 64-bit nanoseconds.
TEST(Duration, RejectsMalformedText) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"10", R"(time: missing unit in duration "10")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"1h-2m", R"(time: unknown unit "h-" in duration "1h-2m")"},
      {"99999999999h", R"(time: invalid duration "99999999999h")"},
  };
  for (const auto& c : cases) {
    auto parsed = parseDuration(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// From a second up, lower units stay even when zero, as in 1m0s; below that, one smaller unit is
// used. Microseconds print with the micro sign, although us is read too.
TEST(Duration, FormatsLikeItIsRead) {
  struct Case {
    Duration value;
    std::string text;
  } cases[] = {
      {0s, "0s"},
      {1ms, "1ms"},
      {1min, "1m0s"},
      {4min + 12s, "4m12s"},
      {2h + 1min, "2h1m0s"},
      {1500ms, "1.5s"},
      {-90s, "-1m30s"},
      {3h + 2min + 5s, "3h2m5s"},
      {250us, "250\xC2\xB5s"},
      {42ns, "42ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.value), c.text);
}

TEST(SingleLine, JoinsLinesAndEscapesControlCharacters) {
  // A run of white space that holds a line break shrinks to one space, or to nothing at the ends;
  // without a break, spaces stay and a tab is escaped. U+0085 and U+2028 count as breaks. The csi
  // literal is split because \x9B would otherwise take in the 6 as a hex digit.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain words  kept", "plain words  kept"},
      {"AADSTS70000: bad grant.\r\nTrace ID: 1\r\n   Correlation ID: 2\r\n",
       "AADSTS70000: bad grant. Trace ID: 1 Correlation ID: 2"},
      {"\n\n lead and trail \t\n", "lead and trail"},
      {"a \t\v\f b", "a b"},
      {"x\xC2\x85y\xE2\x80\xA8z", "x y z"},
      {"deny\x1b]52;c;cHduZWQ=\x07\x1b[2J", R"(deny\x1b]52;c;cHduZWQ=\x07\x1b[2J)"},
      {"tab\tin\x7f", R"(tab\tin\x7f)"},
      {"csi\xC2\x9B"
       "6n",
       R"(csi\u009b6n)"},
      {"lone\x9B", R"(lone\x9b)"},
      {"caf\xC3\xA9 \\ \"q\"", "caf\xC3\xA9 \\ \"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(singleLine(c.in), c.out) << quote(c.in);
}

TEST(RFC3339, RoundTripsWithFractionOnlyAsNeeded) {
  auto whole = parseRFC3339("2026-11-10T15:03:18Z");
  ASSERT_TRUE(whole);
  EXPECT_EQ(formatRFC3339(*whole), "2026-11-10T15:03:18Z");
  // Output is in UTC without trailing zeros, so 15:03:18.250 at +01:00 becomes 14:03:18.25.
  auto fraction = parseRFC3339("2026-11-10T15:03:18.250+01:00");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(formatRFC3339(*fraction), "2026-11-10T14:03:18.25Z");
  EXPECT_EQ(formatRFC3339Seconds(*fraction), "2026-11-10T14:03:18Z");
}

// Year one lies far outside the clock's range, so it is a marker and not a real instant. 1970, the
// clock's own epoch, must not be taken for it.
TEST(RFC3339, ZeroTimeIsYearOne) {
  EXPECT_EQ(formatRFC3339(kZeroTime), "0001-01-01T00:00:00Z");
  auto parsed = parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(isZeroTime(*parsed));
  EXPECT_TRUE(formatsAsZeroTime(*parsed));
  EXPECT_TRUE(formatsAsZeroTime(kZeroTime));
  EXPECT_FALSE(formatsAsZeroTime(parseRFC3339("1970-01-01T00:00:00Z").value()));
}

TEST(RFC3339, TimesPastTheClockRangeBecomeTheLatestTime) {
  struct Case {
    const char* text;
    bool latest;
  } cases[] = {
      {"2262-04-11T23:47:15Z", false}, {"2262-04-11T23:47:16.854775807Z", true},
      {"2262-04-12T00:00:00Z", true},  {"2262-04-11T23:00:00-01:00", true},
      {"3000-01-01T00:00:00Z", true},  {"9999-12-31T23:59:60.999999999+00:00", true},
  };
  for (const auto& c : cases) {
    auto parsed = parseRFC3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed == TimePoint::max(), c.latest) << c.text;
    // An overflowing count could wrap to an early time; this catches that.
    EXPECT_GT(*parsed, parseRFC3339("2262-01-01T00:00:00Z").value()) << c.text;
  }
}

TEST(RFC3339, RejectsMalformedText) {
  for (const char* text : {"", "2026-11-10", "2026-13-01T00:00:00Z", "2026-11-10T15:03:18",
                           "2026-11-10T15:03:18.Z", "2026-11-10T15:03:18Zjunk"}) {
    EXPECT_FALSE(parseRFC3339(text)) << text;
  }
}

// google:work has 11 characters, so the first column is 13 wide. The accented letter takes two
// bytes but one column, and the last column gets no padding.
TEST(Table, PadsEachColumnToWidestPlusTwo) {
  std::string table = renderTable({{"HANDLE", "SUBJECT", "EXPIRES"},
                                   {"google:work", "me@example.com", "1h"},
                                   {"ms:x", "\xC3\xA9", "2m"}});
  EXPECT_EQ(table,
            "HANDLE       SUBJECT         EXPIRES\n"
            "google:work  me@example.com  1h\n"
            "ms:x         \xC3\xA9               2m\n");
}

// Cells are made printable before they are measured: the escape byte becomes four characters, its
// cell eight and the column ten.
TEST(Table, KeepsEveryRowOnOneLine) {
  std::string table = renderTable(
      {{"HANDLE", "EVIDENCE"}, {"ms:corp", "rejected:\r\nTrace ID: 1\r\n"}, {"\x1b[2Jx", "ok"}});
  EXPECT_EQ(table,
            "HANDLE    EVIDENCE\n"
            "ms:corp   rejected: Trace ID: 1\n"
            "\\x1b[2Jx  ok\n");
}

TEST(WriteJSON, IndentsAndEscapesHtmlCharacters) {
  std::ostringstream out;
  writeJSON(out, Json{{"a", "<b> & c"}, {"list", Json::array()}, {"n", 1}});
  EXPECT_EQ(out.str(),
            "{\n  \"a\": \"\\u003cb\\u003e \\u0026 c\",\n  \"list\": [],\n  \"n\": 1\n}\n");
}

// The JSON library's dump throws on invalid UTF-8 by default; here the bad byte must turn into
// U+FFFD.
TEST(WriteJSON, ReplacesInvalidUtf8InsteadOfFailing) {
  std::ostringstream out;
  writeJSON(out, Json("bad\xFF"));
  EXPECT_EQ(out.str(), "\"bad\xEF\xBF\xBD\"\n");
}

}  // namespace
}  // namespace eqo
