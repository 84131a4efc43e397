/*
 * File helpers that report failures as Error values built from errno. Both makeDirs and readFile
 * go through errnoError, which marks ENOENT, so callers can test for a missing file however the
 * message is prefixed. Atomic writing is left to StagedFile.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "util/staged_file.hpp"

namespace eqo {
namespace {

std::string lowerFirst(std::string text) {
  // Only an ASCII capital is changed, so that the text reads on after a "<what>: " prefix.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace

Error errnoError(int errnum) {
  Error e(lowerFirst(std::strerror(errnum)));
  if (errnum == ENOENT) return std::move(e).mark(kErrFileNotFound);
  return e;
}

Error systemError(std::string_view what, int errnum) {
  return Error::wrap(what, errnoError(errnum));
}

Result<> makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path(dir);
  std::filesystem::path partial;
  // `partial` grows from the root down: "/a/b" is tried as "/", "/a" and "/a/b", so each parent
  // comes before its child.
  for (const auto& part : path) {
    partial /= part;
    if (partial.empty() || std::filesystem::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(errnoError(errno));
    }
  }
  return {};
}

Result<> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  auto staged = EQO_TRY(StagedFile::beside(path, mode));
  // A failed write returns here, before commit can replace the target.
  EQO_CHECK(staged.write(content));
  return staged.commit(path);
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(fmt::format("open {}", path), errno));
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int saved = errno;
      ::close(fd);
      return fail(systemError(fmt::format("read {}", path), saved));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace eqo
