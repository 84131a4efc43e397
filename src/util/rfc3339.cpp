/*
 * Converts between nanosecond time points and RFC 3339 text in UTC. The lowest time point doubles
 * as the zero time, so both directions treat it apart: the writer prints a fixed text for it, and
 * the parser returns it for that text and for times below the range. Parsing checks the shape,
 * then the calendar ranges, and only then computes, in whole seconds until the value is known to
 * fit.
 */
#include "util/rfc3339.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo {
namespace {

using namespace std::chrono;

constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";

std::string format(TimePoint t, bool withFraction) {
  if (isZeroTime(t)) return std::string(kZeroText);
  // Split in integers: the first second and the first day of the range
  // begin before the range, so they cannot be nanosecond time points.
  std::int64_t count = t.time_since_epoch().count();
  std::int64_t secondsCount = count / 1'000'000'000;
  std::int64_t nanos = count % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: a count of
  // -1 gives 0 s and -1 ns, which becomes -1 s and 999,999,999 ns, printed as
  // 1969-12-31T23:59:59.999999999Z.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secondsCount;
  }
  sys_seconds whole{seconds(secondsCount)};
  auto day = floor<days>(whole);
  year_month_day ymd{day};
  hh_mm_ss clock{whole - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), clock.hours().count(),
                                clock.minutes().count(), clock.seconds().count());
  if (withFraction && nanos != 0) {
    // Nine digits keep the leading zeros: 50,000,000 ns gives "050000000", trimmed to "05". As
    // `nanos` is not 0 here, the trimming stops at some digit.
    std::string fraction = fmt::format("{:09d}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool formatsAsZeroTime(TimePoint t) {
  return formatRFC3339(t) == kZeroText;
}

std::string formatRFC3339(TimePoint t) {
  return format(t, true);
}
std::string formatRFC3339Seconds(TimePoint t) {
  return format(t, false);
}

Result<TimePoint> parseRFC3339(std::string_view text) {
  auto bad = [&] { return fail(Error("parsing time " + quote(text) + ": not RFC 3339")); };
  int year, month, day, hour, minute, second;
  // The size test comes before any direct index. 20 bytes is the shortest form, ending in "Z", and
  // reading text[19] below relies on it too.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are accepted but add nothing, since `scale` has dropped to 0 by
      // then.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  if (pos >= text.size()) return bad();
  int offsetMinutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om)) {
      return bad();
    }
    // The offset is subtracted below to reach UTC: 12:00:00+02:00 gives 120 minutes and so
    // 10:00:00Z.
    offsetMinutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();

  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Second 60 is let through for leap seconds and rolls over in the sum: 23:59:60 becomes 00:00:00
  // of the next day.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  if (year == 1 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0 &&
      nanos == 0 && offsetMinutes == 0) {
    return kZeroTime;
  }
  // Whole seconds first: any four-digit year fits them. A time before the
  // nanosecond range (September 1677; year 1 too) is treated as the zero
  // time, one past it (April 2262) becomes the latest time there is.
  seconds whole = sys_days{ymd}.time_since_epoch() + hours(hour) + minutes(minute) +
                  seconds(second) - minutes(offsetMinutes);
  // Rounding inward with ceil and floor drops the partial seconds at both ends of the range, so
  // adding up to 999,999,999 ns to `whole` afterwards cannot overflow.
  if (whole < ceil<seconds>(TimePoint::min().time_since_epoch())) return kZeroTime;
  if (whole >= floor<seconds>(TimePoint::max().time_since_epoch())) return TimePoint::max();
  return TimePoint(whole + nanoseconds(nanos));
}

}  // namespace eqo
