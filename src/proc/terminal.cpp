/*
 * Reads a line from the controlling terminal while staying responsive to the end of a context. The
 * terminal and an eventfd are polled together; the context's callback writes to the eventfd, which
 * wakes the loop so that it can return the context's error.
 */
#include "proc/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

#include "util/files.hpp"

namespace eqo::proc {

Result<Terminal> Terminal::open() {
  int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(systemError("open /dev/tty", errno));
  return Terminal(Fd(fd));
}

Result<std::string> Terminal::readLine(const ContextPtr& context) {
  // The wait ends as soon as the context does (Ctrl-C, a deadline): its end
  // is signalled on an eventfd polled beside the terminal.
  Fd ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!ended.valid()) return fail(systemError("read terminal: eventfd", errno));
  // Declared after `ended`, so it is destroyed first: the callback holds only the bare descriptor
  // number.
  auto watcher = context->onDone([fd = ended.get()] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  });
  std::string line;
  for (;;) {
    if (auto err = context->err()) return fail(*err);
    pollfd waiting[2] = {{fd_.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    int ready = ::poll(waiting, 2, -1);
    if (ready < 0 && errno != EINTR) return fail(systemError("read terminal", errno));
    // An interrupted poll, or a wake-up by the eventfd alone, goes back to the context check at
    // the top.
    if (ready <= 0 || waiting[0].revents == 0) continue;
    char c = 0;
    // One byte at a time, so that input after the line feed stays unread.
    ssize_t n = ::read(fd_.get(), &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(systemError("read terminal", errno));
    }
    // Characters already collected are dropped: "ab" followed by end of input is an error, not a
    // line.
    if (n == 0) return failf("unexpected end of input");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace eqo::proc
