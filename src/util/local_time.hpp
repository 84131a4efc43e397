#pragma once

#include <ctime>
#include <string>

#include "util/clock.hpp"

namespace eqo {

// The calendar time of `t` in the process's time zone.
std::tm localCalendar(TimePoint t);

// `t` in local time, written by strftime's `format` (up to 63 bytes).
std::string formatLocal(TimePoint t, const char* format);

// "YYYY-MM-DD HH:MM" in local time.
std::string localMinutes(TimePoint t);

}  // namespace eqo
