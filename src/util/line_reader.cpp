#include "util/line_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace eqo {
namespace {

// An eventfd that becomes readable once the context is done, so that poll
// wakes for cancellation as it does for input.
class DoneSignal {
 public:
  explicit DoneSignal(const ContextPtr& context) : fd_(::eventfd(0, EFD_CLOEXEC)) {
    if (fd_ < 0) return;
    subscription_ = context->onDone([fd = fd_] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
  }
  ~DoneSignal() {
    subscription_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
  Context::Subscription subscription_;
};

// Collects bytes into lines and skips lines that grow past the limit.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t maxLine) : maxLine_(maxLine) {}

  // False once `onLine` asked to stop.
  bool feed(std::string_view chunk, const std::function<bool(std::string_view)>& onLine) {
    for (char c : chunk) {
      if (c == '\n') {
        if (!flush(onLine)) return false;
        continue;
      }
      if (overlong_) continue;
      if (pending_.size() >= maxLine_) {
        overlong_ = true;
        pending_.clear();
        continue;
      }
      pending_ += c;
    }
    return true;
  }

  bool finish(const std::function<bool(std::string_view)>& onLine) {
    if (pending_.empty() && !overlong_) return true;
    return flush(onLine);
  }

 private:
  bool flush(const std::function<bool(std::string_view)>& onLine) {
    bool skipped = overlong_;
    overlong_ = false;
    std::string line;
    line.swap(pending_);
    return skipped || onLine(line);
  }

  std::size_t maxLine_;
  std::string pending_;
  bool overlong_ = false;
};

}  // namespace

Result<> readLines(const ContextPtr& context, int fd, std::size_t maxLine,
                   const std::function<bool(std::string_view line)>& onLine) {
  DoneSignal done(context);
  if (done.fd() < 0) return failf("read lines: eventfd: {}", std::strerror(errno));
  LineBuffer lines(maxLine);
  char buffer[4096];
  while (!context->done()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {done.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return failf("read lines: poll: {}", std::strerror(errno));
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failf("read lines: read: {}", std::strerror(errno));
    }
    if (n == 0) {
      if (!context->done()) lines.finish(onLine);
      break;
    }
    if (!lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), onLine)) break;
  }
  return {};
}

}  // namespace eqo
