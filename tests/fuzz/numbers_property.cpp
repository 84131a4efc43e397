/*
 * Reads the input as a time, a duration and a JSON number, and checks that each reading agrees
 * with itself. The whole input and each of its lines go through all three checks. Text that a
 * parser refuses is no fault; only a value that was taken and then changes, or breaks a rule of
 * its type, is reported.
 */
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "find/hit.hpp"
#include "fuzz/properties.hpp"
#include "util/duration.hpp"
#include "util/json_integer.hpp"
#include "util/rfc3339.hpp"
#include "util/time_arithmetic.hpp"

namespace eqo::fuzz {
namespace {

std::optional<std::string> checkTime(const std::string& text) {
  auto parsed = parseRFC3339(text);
  if (!parsed) return std::nullopt;
  std::string written = formatRFC3339(*parsed);
  auto again = parseRFC3339(written);
  if (!again || *again != *parsed) return "time " + text + " is written as " + written;
  find::When when = find::parseWhen(text);
  if (when.rfc3339().empty() || when.localMinutes().empty()) return "time " + text + " not shown";
  const TimePoint now = TimePoint(std::chrono::seconds(1'798'000'000));
  Duration age = saturatingDifference(now, *parsed);
  // The difference may saturate for far-off times, but its sign must survive: a time after `now`
  // has a negative age, and one at or before it does not.
  if ((age < Duration::zero()) != (now < *parsed)) return "age of " + text + " has the wrong sign";
  // The results are dropped: these calls only run the arithmetic near the ends of the range, where
  // an overflow would show under the sanitizers.
  saturatingAdd(*parsed, std::chrono::hours(24));
  saturatingAdd(*parsed, -std::chrono::hours(24));
  return std::nullopt;
}

std::optional<std::string> checkDuration(const std::string& text) {
  auto parsed = parseDuration(text);
  if (!parsed) return std::nullopt;
  std::string written = formatDuration(*parsed);
  auto again = parseDuration(written);
  if (!again || *again != *parsed) return "duration " + text + " is written as " + written;
  using namespace std::chrono;
  for (Duration unit : std::vector<Duration>{nanoseconds(1), microseconds(1), milliseconds(1),
                                             seconds(1), minutes(1), hours(1), Duration::max()}) {
    Duration rounded = roundDuration(*parsed, unit);
    // A rounding that saturates lands on the end of the range, which need not be a multiple of the
    // unit, so both ends are exempt.
    bool atEnd = rounded == Duration::max() || rounded == Duration::min();
    if (!atEnd && rounded % unit != Duration::zero()) {
      return "duration " + text + " rounds to a value that is no multiple";
    }
  }
  return std::nullopt;
}

// An exact reading must equal the clamped one, and every JSON number must clamp to something, even
// 1e300.
template <typename T>
std::optional<std::string> checkIntegerAs(const nlohmann::json& value, const std::string& text) {
  auto exact = integerIn<T>(value);
  auto clamped = clampedIntegerIn<T>(value);
  if (exact && clamped != exact) return "number " + text + " clamps to another value";
  if (value.is_number() && !clamped) return "number " + text + " does not clamp";
  // Catches a fraction taken as an integer: if 1.5 were read as 1, then 1.0 != 1.5 reports it.
  if (exact && value.is_number_float() && static_cast<double>(*exact) != value.get<double>()) {
    return "number " + text + " is read as another integer";
  }
  return std::nullopt;
}

std::optional<std::string> checkNumber(const std::string& text) {
  // With exceptions turned off, malformed text comes back as a discarded value instead of a throw.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  // Points into `value`. For an object its direct members are added; deeper ones are not visited.
  std::vector<const nlohmann::json*> numbers{&value};
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) numbers.push_back(&member);
  }
  for (const auto* number : numbers) {
    for (auto fault :
         {checkIntegerAs<int>(*number, text), checkIntegerAs<std::int64_t>(*number, text),
          checkIntegerAs<std::uint64_t>(*number, text)}) {
      if (fault) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> numbersProperty(std::string_view data) {
  std::vector<std::string> lines{std::string(data)};
  // Using <= gives an empty last line after a final newline: "a\n" yields "a" and "", besides the
  // whole text.
  for (std::size_t start = 0; start <= data.size();) {
    std::size_t end = std::min(data.find('\n', start), data.size());
    lines.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& line : lines) {
    for (auto fault : {checkTime(line), checkDuration(line), checkNumber(line)}) {
      if (fault) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace eqo::fuzz
