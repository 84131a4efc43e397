/*
 * Converts between RFC 3339 text, instants with a UTC offset, and the JSON form of a hit. The
 * offset is kept beside the instant so that output can show the clock time the source wrote, while
 * comparisons use the instant alone.
 */
#include "find/hit.hpp"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>

#include "util/local_time.hpp"
#include "util/rfc3339.hpp"
#include "util/time_arithmetic.hpp"

namespace eqo::find {
namespace {

// ±hh:mm at the end of an RFC 3339 text, in seconds; 0 for "Z".
int offsetOf(std::string_view text) {
  // A text ending in 10:00:00Z has the tail 00:00Z, which starts with no sign and so gives 0. The
  // tail +05:30 gives 5 * 3600 + 30 * 60 = 19800.
  if (text.size() < 6) return 0;
  std::string_view tail = text.substr(text.size() - 6);
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return 0;
  int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
  int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
  int seconds = hours * 3600 + minutes * 60;
  return tail[0] == '-' ? -seconds : seconds;
}

}  // namespace

std::string When::rfc3339() const {
  if (isZeroTime(at) || offsetSeconds == 0) return formatRFC3339(at);
  // The formatter writes UTC, so the instant is shifted first to make it print the source's clock
  // time: 10:00 UTC with offset 19800 prints as 15:30, then gets +05:30 in place of the Z.
  std::string shifted = formatRFC3339(saturatingAdd(at, std::chrono::seconds(offsetSeconds)));
  shifted.pop_back();  // the "Z"
  // The sign is written separately, so the division works on the magnitude: -12600 becomes 210
  // minutes and prints as -03:30.
  int magnitude = std::abs(offsetSeconds) / 60;
  return fmt::format("{}{}{:02d}:{:02d}", shifted, offsetSeconds < 0 ? '-' : '+', magnitude / 60,
                     magnitude % 60);
}

std::string When::localMinutes() const {
  if (isZeroTime(at)) return "0001-01-01 00:00";
  return eqo::localMinutes(at);
}

When parseWhen(std::string_view text) {
  auto at = parseRFC3339(text);
  // The offset is read only after the whole text has parsed, since offsetOf does not check that
  // its characters are digits.
  if (!at) return {};
  return {*at, offsetOf(text)};
}

When localWhen(TimePoint at) {
  return {at, static_cast<int>(localCalendar(at).tm_gmtoff)};
}

Json toJson(const Hit& hit) {
  Json out{{"source", hit.source},
           {"handle", hit.handle},
           {"when", hit.when.rfc3339()},
           {"who", hit.who}};
  if (!hit.where.empty()) out["where"] = hit.where;
  out["text"] = hit.text;
  out["ref"] = hit.ref;
  return out;
}

}  // namespace eqo::find
