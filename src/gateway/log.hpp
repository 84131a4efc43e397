#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace eqo::gateway {

// The gateway's log: one line per call, no trailing newline in the text.
// May be called from any thread.
using LogFn = std::function<void(const std::string&)>;

// Lines on a stream, each prefixed with the local date and time
// ("2026/12/15 13:40:02 ").
class StreamLog {
 public:
  explicit StreamLog(std::ostream& out) : out_(out) {}
  void operator()(const std::string& line);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace eqo::gateway
