#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "util/progress.hpp"

namespace eqo::cli {

// One line on a terminal, rewritten in place as work goes on ("searching
// 3/5: google:work…": finished of started, and the oldest still running)
// and erased once nothing runs. Only for a standard error that is a
// terminal: scripts never see it.
class StatusLine final : public Progress {
 public:
  StatusLine(std::ostream& out, std::string verb) : out_(out), verb_(std::move(verb)) {}
  ~StatusLine() override;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void started(const std::string& item) override;
  void finished(const std::string& item) override;

 private:
  void draw();  // with mutex_ held
  void erase();

  std::mutex mutex_;
  std::ostream& out_;
  std::string verb_;
  std::vector<std::string> running_;
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
  std::size_t shownWidth_ = 0;  // columns of the line on the terminal
};

}  // namespace eqo::cli
