#include "proc/terminal.hpp"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "util/files.hpp"

namespace eqo::proc {
namespace {

// How often a wait for typing looks at the context.
constexpr int kPollMillis = 100;

}  // namespace

Result<Terminal> Terminal::open() {
  int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(systemError("open /dev/tty", errno));
  return Terminal(Fd(fd));
}

Result<std::string> Terminal::readLine(const ContextPtr& context) {
  std::string line;
  for (;;) {
    if (auto err = context->err()) return fail(*err);
    pollfd waiting{fd_.get(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, kPollMillis);
    if (ready < 0 && errno != EINTR) return fail(systemError("read terminal", errno));
    if (ready <= 0) continue;
    char c = 0;
    ssize_t n = ::read(fd_.get(), &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(systemError("read terminal", errno));
    }
    if (n == 0) return failf("unexpected end of input");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace eqo::proc
