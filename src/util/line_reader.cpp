/*
 * Waits until there is input or the context ends, reads a chunk, and feeds it to a LineBuffer that
 * cuts it at newlines and calls back. The buffer keeps its state between chunks, so a line may
 * span many reads. A failed wait or read gives an error; the other ways out of the loop count as
 * success.
 */
#include "util/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/done_signal.hpp"

namespace eqo {
namespace {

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
      // Tested before the append, so with a limit of 3 "abc" still passes; the fourth byte of
      // "abcd" drops the line, and the rest is ignored up to the newline.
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
    // A skipped line counts as "go on", so it never stops the reader.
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
  LineBuffer lines(maxLine);
  char buffer[4096];
  while (!context->done()) {
    auto readable = done.waitForInput(fd);
    if (!readable) return fail(Error::wrap("read lines", readable.error()));
    if (!*readable) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // Goes back through the loop condition, so the context is checked again before the next
      // wait.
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
