#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace eqo::proc {

// The controlling terminal (/dev/tty), opened for reading.
class Terminal {
 public:
  // The open error ("open /dev/tty: …") when the process has no terminal.
  static Result<Terminal> open();

  int fd() const { return fd_.get(); }
  // One line without its line feed. Waits until a line feed arrives, the
  // input ends (an error: "unexpected end of input") or the context ends
  // (its error).
  Result<std::string> readLine(const ContextPtr& context);

 private:
  explicit Terminal(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace eqo::proc
