#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/files.hpp"

namespace eqo {

Result<FileLock> FileLock::acquire(const ContextPtr& context, const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) EQO_CHECK(makeDirs(dir));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(systemError("open " + path, errno));
  FileLock lock(fd);
  // flock cannot be interrupted by our cancellation, so poll with a short
  // sleep between attempts; contention is rare and brief.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(systemError("lock " + path, errno));
    if (context->waitFor(std::chrono::milliseconds(20))) return fail(*context->err());
  }
  return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace eqo
