#include "gateway/syncer_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "util/files.hpp"

namespace eqo::gateway {
namespace {

Fd openForAppend(const std::string& path) {
  return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

}  // namespace

std::shared_ptr<SyncerLog> SyncerLog::open(boost::asio::io_context& loop, std::string path,
                                           std::uint64_t cap) {
  (void)makeDirs(std::filesystem::path(path).parent_path().string());
  Fd file = openForAppend(path);
  if (!file.valid()) return nullptr;
  struct stat info {};
  std::uint64_t size =
      ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  Fd writeEnd(fds[1]);
  // Only the reading end is ours to poll; the child's end blocks as usual.
  ::fcntl(writeEnd.get(), F_SETFL, 0);
  return std::make_shared<SyncerLog>(Private{}, loop, std::move(path), cap, std::move(file), fds[0],
                                     std::move(writeEnd), size);
}

SyncerLog::SyncerLog(Private, boost::asio::io_context& loop, std::string path, std::uint64_t cap,
                     Fd file, int readEnd, Fd writeEnd, std::uint64_t size)
    : path_(std::move(path)),
      cap_(cap),
      file_(std::move(file)),
      pipe_(loop, readEnd),
      writeEnd_(std::move(writeEnd)),
      size_(size) {}

void SyncerLog::start() {
  writeEnd_.reset();  // the pipe ends when the child's copies close
  read();
}

void SyncerLog::read() {
  pipe_.async_read_some(
      boost::asio::buffer(buffer_),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (n > 0) self->append(self->buffer_.data(), n);
        if (!ec && self->pipe_.is_open()) self->read();
      });
}

void SyncerLog::finish() {
  if (!pipe_.is_open()) return;
  for (;;) {
    ssize_t n = ::read(pipe_.native_handle(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    append(buffer_.data(), static_cast<std::size_t>(n));
  }
  boost::system::error_code ignored;
  pipe_.close(ignored);
  file_.reset();
  writeEnd_.reset();
}

void SyncerLog::append(const char* data, std::size_t size) {
  if (!file_.valid()) return;
  if (size_ > 0 && size_ + size > cap_) rotate();
  while (size > 0 && file_.valid()) {
    ssize_t n = ::write(file_.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the child's output, nothing else
    data += n;
    size -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

void SyncerLog::rotate() {
  std::string older = path_ + ".1";
  (void)std::rename(path_.c_str(), older.c_str());
  file_ = openForAppend(path_);
  size_ = 0;
}

}  // namespace eqo::gateway
