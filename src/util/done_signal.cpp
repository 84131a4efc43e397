/*
 * Turns the end of a context into something poll can see: the constructor subscribes a callback
 * that writes to an eventfd, and waitForInput polls that descriptor beside the caller's with no
 * timeout.
 */
#include "util/done_signal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace eqo {

DoneSignal::DoneSignal(const ContextPtr& context)
    : context_(context), fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (fd_ < 0) {
    createErrno_ = errno;
    return;
  }
  subscription_ = context->onDone([fd = fd_] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
}

DoneSignal::~DoneSignal() {
  // Must come before the close: it waits out a callback running on another thread, which would
  // otherwise write to a closed or reused descriptor.
  subscription_.reset();
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> DoneSignal::waitForInput(int fd) const {
  if (fd_ < 0) return failf("eventfd: {}", std::strerror(createErrno_));
  while (!context_->done()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return failf("poll: {}", std::strerror(errno));
    }
    // Tested before the input, so a finished context wins when both are ready.
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) return true;
  }
  return false;
}

}  // namespace eqo
