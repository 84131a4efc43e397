/*
 * Serves a request body from a descriptor. Both factories run prepare, which records the start and
 * length of a seekable file or reads the beginning of anything else into held_. read then takes
 * file bytes directly, or the held bytes first and the live source after them, while sent_ counts
 * what has gone out. rewind works as long as nothing past held_ was asked for.
 */
#include "net/file_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/files.hpp"

namespace eqo::net {

FileBody::FileBody(const ContextPtr& context, Fd owned, int fd, std::string name)
    : context_(context), owned_(std::move(owned)), fd_(fd), name_(std::move(name)) {}

Result<std::unique_ptr<FileBody>> FileBody::open(const ContextPtr& context,
                                                 const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(systemError(fmt::format("open {}", path), errno));
  int raw = fd.get();
  auto body = std::make_unique<FileBody>(context, std::move(fd), raw, fmt::format("read {}", path));
  EQO_CHECK(body->prepare());
  return body;
}

Result<std::unique_ptr<FileBody>> FileBody::borrow(const ContextPtr& context, int fd,
                                                   std::string name) {
  // The empty Fd leaves owned_ without a descriptor; only fd_ refers to the caller's.
  auto body = std::make_unique<FileBody>(context, Fd(), fd, std::move(name));
  EQO_CHECK(body->prepare());
  return body;
}

Result<> FileBody::prepare() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(systemError(name_, errno));
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return fail(systemError(name_, EISDIR));
  // Files of the kernel's pseudo file systems are regular but claim to be
  // empty: those are read ahead like a pipe.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // The body begins at the current offset, since a borrowed descriptor may be partly read. With
    // 100 bytes and the offset at 30, start_ is 30 and length_ is 70; an offset past the end gives
    // 0 instead of wrapping round.
    if (off_t at = ::lseek(fd_, 0, SEEK_CUR); at >= 0) {
      seekable_ = true;
      start_ = at;
      length_ = info.st_size > at ? static_cast<std::uint64_t>(info.st_size - at) : 0;
      return {};
    }
  }
  char chunk[65536];
  while (held_.size() < kHeldBytes) {
    // The last chunk is cut so that held_ cannot outgrow kHeldBytes. A source of exactly
    // kHeldBytes leaves the loop before its end is seen, so its length stays unknown.
    auto n =
        readFromSource(std::span<char>(chunk, std::min(sizeof chunk, kHeldBytes - held_.size())));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) {
      length_ = held_.size();
      break;
    }
    held_.append(chunk, *n);
  }
  return {};
}

Result<std::size_t> FileBody::read(std::span<char> buffer) {
  if (seekable_ && length_) {
    // Never more than the announced length, should the file grow meanwhile.
    std::uint64_t left = *length_ - std::min(*length_, sent_);
    buffer = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
    if (buffer.empty()) return 0;
  }
  auto n = seekable_ ? readFromSource(buffer) : readHead(buffer);
  if (!n) {
    // Errors that come with the end of the context are returned but not kept as read errors.
    if (!context_->done()) readError_ = n.error();
    return n;
  }
  sent_ += *n;
  return n;
}

Result<std::size_t> FileBody::readHead(std::span<char> buffer) {
  if (heldPosition_ < held_.size()) {
    std::size_t n = std::min(buffer.size(), held_.size() - heldPosition_);
    std::memcpy(buffer.data(), held_.data() + heldPosition_, n);
    heldPosition_ += n;
    return n;
  }
  if (length_) return 0;  // the whole body was read ahead
  // Set before the read, so even an attempt that fails or finds the end rules out a rewind.
  passedHeld_ = true;
  return readFromSource(buffer);
}

Result<std::size_t> FileBody::readFromSource(std::span<char> buffer) {
  for (;;) {
    if (!seekable_) {
      if (!done_) done_ = std::make_unique<DoneSignal>(context_);
      auto ready = done_->waitForInput(fd_);
      if (!ready) return fail(Error::wrap(name_, ready.error()));
      if (!*ready) return fail(context_->err().value_or(Error(kErrCanceled)));
    }
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // An interrupted or not yet ready read goes round again, and an unseekable source then waits
    // under the context first.
    if (errno != EINTR && errno != EAGAIN) return fail(systemError(name_, errno));
  }
}

bool FileBody::rewind() {
  // The length limit in read counts from start_ again.
  sent_ = 0;
  if (seekable_) return ::lseek(fd_, start_, SEEK_SET) == start_;
  if (passedHeld_) return false;
  heldPosition_ = 0;
  return true;
}

}  // namespace eqo::net
