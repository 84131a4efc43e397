/*
 * Clears a terminal's ECHO flag and hands back a guard whose destructor restores the earlier
 * settings through the same descriptor, which must stay open until then.
 */
#include "proc/echo_guard.hpp"

#include <cerrno>
#include <utility>

#include "util/files.hpp"

namespace eqo::proc {

Result<EchoGuard> EchoGuard::off(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return fail(systemError("turn echo off", errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return fail(systemError("turn echo off", errno));
  return EchoGuard(fd, saved);
}

// The source is left with -1, so only the new guard restores.
EchoGuard::EchoGuard(EchoGuard&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

EchoGuard::~EchoGuard() {
  if (fd_ >= 0) ::tcsetattr(fd_, TCSADRAIN, &saved_);
}

}  // namespace eqo::proc
