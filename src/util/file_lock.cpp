/*
 * Takes an exclusive flock on a file and hands the open descriptor to the returned FileLock.
 * Attempts do not block; the pauses between them wait on the context, so its end also ends the
 * wait.
 */
#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>

#include "util/files.hpp"

namespace eqo {
namespace {

Error lockError(const FileLock::Options& options, std::string_view step, const std::string& path,
                int errnum) {
  if (options.errorPrefix.empty()) return systemError(fmt::format("{} {}", step, path), errnum);
  // The prefix goes in as an argument because the format must be a compile-time constant; braces
  // in it stay literal.
  return wrapf(errnoError(errnum), "{}", options.errorPrefix);
}

}  // namespace

Result<FileLock> FileLock::acquire(const ContextPtr& context, const std::string& path,
                                   const Options& options) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, so there is nothing to create.
  if (options.createDirectory && !dir.empty()) {
    if (auto made = makeDirs(dir); !made) {
      if (options.errorPrefix.empty()) return fail(wrapf(made.error(), "mkdir {}", dir));
      return fail(wrapf(made.error(), "{}", options.errorPrefix));
    }
  }
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(lockError(options, "open", path, errno));
  // flock cannot be interrupted by our cancellation, so poll with a short
  // sleep between attempts; contention is rare and brief.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(lockError(options, "lock", path, errno));
    }
    // Reached only after a failed attempt, so a free lock is granted even when the context is
    // already done. True means done, so err() holds a value.
    if (context->waitFor(std::chrono::milliseconds(20))) {
      if (options.waitPrefix.empty()) return fail(*context->err());
      return fail(wrapf(*context->err(), "{}", options.waitPrefix));
    }
  }
  return FileLock(std::move(fd));
}

}  // namespace eqo
