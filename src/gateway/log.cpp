/*
 * Writes stamped lines to a stream and flushes after each.
 */
#include "gateway/log.hpp"

#include <ctime>

#include "util/local_time.hpp"

namespace eqo::gateway {

void StreamLog::operator()(const std::string& line) {
  const std::string stamp = formatLocal(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      "%Y/%m/%d %H:%M:%S ");
  // Keeps lines from several threads whole; the stamp is taken before the lock, so neighbouring
  // lines may carry stamps slightly out of order.
  std::lock_guard lock(mutex_);
  out_ << stamp << line << '\n';
  out_.flush();
}

}  // namespace eqo::gateway
