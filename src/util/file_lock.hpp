#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace eqo {

// An exclusive advisory lock (flock) on a lock file, held until destruction.
// Coordinates processes; threads of one process need their own mutex.
class FileLock {
 public:
  struct Options {
    // Create the lock file's directory (0700) when missing; without it a
    // missing directory fails with kErrFileNotFound.
    bool createDirectory = true;
    // Prefix of the failure messages: "<prefix>: <errno text>". Without it
    // they read "open <path>: …" and "lock <path>: …".
    std::string errorPrefix;
    // Prefix of the error that ends a wait with the context:
    // "<prefix>: context canceled". Without it the context's error alone.
    std::string waitPrefix;
  };

  // Waits for the lock until `context` is cancelled or its deadline passes;
  // the file is created (0600) when missing. A symbolic link in its place
  // is refused.
  static Result<FileLock> acquire(const ContextPtr& context, const std::string& path,
                                  const Options& options);
  static Result<FileLock> acquire(const ContextPtr& context, const std::string& path) {
    return acquire(context, path, Options{});
  }

 private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // closing releases the lock
};

}  // namespace eqo
