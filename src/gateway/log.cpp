/*
 * Writes each log line to a stream behind a local timestamp, under a mutex so that concurrent
 * lines stay whole.
 */
#include "gateway/log.hpp"

#include <ctime>

namespace eqo::gateway {

void StreamLog::operator()(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::lock_guard lock(mutex_);
  out_ << stamp << line << '\n';
  out_.flush();
}

}  // namespace eqo::gateway
