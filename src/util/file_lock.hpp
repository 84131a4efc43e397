#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo {

// An exclusive advisory lock (flock) on a lock file, held until destruction.
// Coordinates processes; threads of one process need their own mutex.
class FileLock {
 public:
  // Waits for the lock until `context` ends; the file and its directory are
  // created (0600, 0700) when missing.
  static Result<FileLock> acquire(const ContextPtr& context, const std::string& path);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace eqo
