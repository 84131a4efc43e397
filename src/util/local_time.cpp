/*
 * Breaks a time point down into local calendar fields in one place, localCalendar, and builds both
 * text forms from that result.
 */
#include "util/local_time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace eqo {

std::tm localCalendar(TimePoint t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

std::string formatLocal(TimePoint t, const char* format) {
  const std::tm local = localCalendar(t);
  char text[64];
  // strftime returns 0 when the text and its terminator do not fit in the 64 bytes, so a text that
  // is too long comes back empty.
  const std::size_t size = std::strftime(text, sizeof text, format, &local);
  return std::string(text, size);
}

std::string localMinutes(TimePoint t) {
  const std::tm local = localCalendar(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

}  // namespace eqo
