#pragma once

#include <termios.h>

#include "util/error.hpp"

namespace eqo::proc {

// Turns a terminal's echo off for as long as it lives and puts the saved
// settings back when it goes, on every path out (a Ctrl-C arrives as a
// cancelled context under the signal canceller, so unwinding reaches here).
class EchoGuard {
 public:
  // "turn echo off: …" when the terminal settings cannot be read or changed.
  static Result<EchoGuard> off(int fd);

  EchoGuard(EchoGuard&& other) noexcept;
  EchoGuard& operator=(EchoGuard&&) = delete;
  EchoGuard(const EchoGuard&) = delete;
  EchoGuard& operator=(const EchoGuard&) = delete;
  ~EchoGuard();

 private:
  EchoGuard(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  termios saved_{};
};

}  // namespace eqo::proc
