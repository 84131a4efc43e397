#pragma once

#include <string>
#include <string_view>

#include "util/clock.hpp"
#include "util/json_output.hpp"

namespace eqo::find {

// A moment as a source reported it: the instant and the UTC offset it was
// written with.
struct When {
  TimePoint at = TimePoint::min();  // the zero time when unknown
  int offsetSeconds = 0;

  // RFC 3339 with the offset; the zero time is 0001-01-01T00:00:00Z.
  std::string rfc3339() const;
  // Local time as "YYYY-MM-DD HH:MM".
  std::string localMinutes() const;
};

// An RFC 3339 text read with its offset; the zero time when it does not
// parse.
When parseWhen(std::string_view text);
// An instant in the local zone.
When localWhen(TimePoint at);

// One search result.
struct Hit {
  std::string source;  // whatsapp, gmail, teams or github
  std::string handle;  // the account searched
  When when;
  std::string who;
  std::string where;  // chat, subject or repository; may be empty
  std::string text;
  std::string ref;  // a reference to open the result
};

Json toJson(const Hit& hit);

}  // namespace eqo::find
