#pragma once

#include <chrono>

namespace eqo {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// Wall-clock time, behind an interface so that tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

}  // namespace eqo
