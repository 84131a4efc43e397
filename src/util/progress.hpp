#pragma once

#include <string>

namespace eqo {

// Told as pieces of work start and finish, so that a person can be shown
// how far a long command got. Calls may come from several threads.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void started(const std::string& item) = 0;
  virtual void finished(const std::string& item) = 0;
};

}  // namespace eqo
