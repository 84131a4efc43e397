/*
 * Reads, writes and rounds durations held as signed 64-bit nanosecond counts. Parsing and
 * formatting both set the sign aside and work on an unsigned magnitude: the parser adds up
 * number-and-unit groups and applies the sign last, while the formatter picks its form by size.
 * Nothing here keeps state between calls.
 */
#include "util/duration.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "util/quote.hpp"

namespace eqo {
namespace {

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// The parser matches the whole name, so the order is free. The U+00B5 spelling is the one
// formatDuration writes.
constexpr std::array kUnits = {
    Unit{"ns", 1},
    Unit{"us", 1'000},
    Unit{"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    Unit{"\xCE\xBCs", 1'000},  // U+03BC Greek mu
    Unit{"ms", 1'000'000},
    Unit{"s", 1'000'000'000},
    Unit{"m", 60'000'000'000},
    Unit{"h", 3'600'000'000'000},
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

Error invalid(std::string_view original) {
  return Error("time: invalid duration " + quote(original));
}

// The `width` decimal digits of `value`, trailing zeros removed.
std::string fractionDigits(std::uint64_t value, int width) {
  // Filled from the right so that leading zeros survive: 50 at width 3 becomes "050", then "05".
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// "<whole>[.<fraction>]" for value / 10^width.
std::string decimal(std::uint64_t value, int width) {
  // For example 1500 at width 3 splits into 1 and 500, giving "1.5"; a zero remainder leaves out
  // the point.
  std::uint64_t scale = 1;
  for (int i = 0; i < width; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  std::string fraction = fractionDigits(value % scale, width);
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

Result<Duration> parseDuration(std::string_view text) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The only number accepted without a unit; as the sign is already gone, "-0" and "+0" pass too.
  if (text == "0") return Duration::zero();
  if (text.empty()) return fail(invalid(original));

  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!isDigit(text.front()) && text.front() != '.') return fail(invalid(original));
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      // Up to this bound whole * 10 + 9 still fits kMax. The flag is kept because `whole` may wrap
      // on later digits and look small again.
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    bool sawWhole = i > 0;
    std::uint64_t fraction = 0;
    std::uint64_t fractionScale = 1;
    bool sawFraction = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      for (; i < text.size() && isDigit(text[i]); ++i) {
        sawFraction = true;
        // Digits past the eighteenth are consumed but ignored, which keeps both numbers within 64
        // bits.
        if (fractionScale < 1'000'000'000'000'000'000ULL) {
          fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
          fractionScale *= 10;
        }
      }
    }
    // "1.s" and ".5s" are accepted; a lone point is not.
    if (!sawWhole && !sawFraction) return fail(invalid(original));
    if (overflow) return fail(invalid(original));
    text.remove_prefix(i);

    std::size_t unitLength = 0;
    // The unit runs to the next digit or point, so in "1h-5m" the unit read is "h-", which is
    // unknown.
    while (unitLength < text.size() && text[unitLength] != '.' && !isDigit(text[unitLength])) {
      ++unitLength;
    }
    if (unitLength == 0) {
      return fail(Error("time: missing unit in duration " + quote(original)));
    }
    std::string_view unitName = text.substr(0, unitLength);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) {
      return fail(
          Error("time: unknown unit " + quote(unitName) + " in duration " + quote(original)));
    }
    text.remove_prefix(unitLength);

    if (whole > kMax / unit->nanos) return fail(invalid(original));
    std::uint64_t value = whole * unit->nanos;
    if (fraction > 0) {
      // "1.5h" adds 5 * 3.6e12 / 10 = 1.8e12 to the whole hour. The product can exceed 64 bits,
      // hence long double; parts of a nanosecond are dropped.
      value += static_cast<std::uint64_t>(static_cast<long double>(fraction) *
                                          static_cast<long double>(unit->nanos) /
                                          static_cast<long double>(fractionScale));
    }
    // The first test keeps kMax - value from wrapping in the second.
    if (value > kMax || total > kMax - value) return fail(invalid(original));
    total += value;
  }
  auto signedTotal = static_cast<std::int64_t>(total);
  return Duration(negative ? -signedTotal : signedTotal);
}

std::string formatDuration(Duration d) {
  std::int64_t count = d.count();
  if (count == 0) return "0s";
  std::string sign = count < 0 ? "-" : "";
  // Negating the lowest count directly would overflow; adding 1 before the negation and again
  // afterwards, unsigned, yields 2^63.
  std::uint64_t n =
      count < 0 ? static_cast<std::uint64_t>(-(count + 1)) + 1 : static_cast<std::uint64_t>(count);
  if (n < 1'000) return sign + std::to_string(n) + "ns";
  if (n < 1'000'000) return sign + decimal(n, 3) + "\xC2\xB5s";
  if (n < 1'000'000'000) return sign + decimal(n, 6) + "ms";

  std::uint64_t hours = n / 3'600'000'000'000ULL;
  n %= 3'600'000'000'000ULL;
  std::uint64_t minutes = n / 60'000'000'000ULL;
  n %= 60'000'000'000ULL;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Zero minutes are written after hours, so two hours read "2h0m0s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += decimal(n, 9) + "s";
  return out;
}

Duration roundDuration(Duration d, Duration unit) {
  if (unit <= Duration::zero()) return d;
  const std::int64_t n = d.count();
  const std::int64_t m = unit.count();
  // The remainder takes the sign of n, so r becomes the distance to the multiple nearer zero. With
  // unit 5, -7 has r = 2 and gives -5, while -8 has r = 3 and gives -10.
  std::int64_t r = n % m;
  if (r < 0) r = -r;
  // r < m, so r + r fits an unsigned 64-bit number.
  const bool belowHalf = static_cast<std::uint64_t>(r) * 2 < static_cast<std::uint64_t>(m);
  std::int64_t rounded = 0;
  if (n < 0) {
    if (belowHalf) return Duration(n + r);
    // Past the end of the range the result stays at the end.
    if (__builtin_sub_overflow(n, m - r, &rounded)) return Duration::min();
    return Duration(rounded);
  }
  if (belowHalf) return Duration(n - r);
  if (__builtin_add_overflow(n, m - r, &rounded)) return Duration::max();
  return Duration(rounded);
}

}  // namespace eqo
