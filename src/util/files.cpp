#include "util/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "util/write_all.hpp"

namespace eqo {
namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

void syncDirectoryOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = std::filesystem::path(".");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string tempNameFor(const std::string& path, long pid) {
  return fmt::format("{}.{}.tmp", path, pid);
}

// The writer's process id in "<base>.<pid>.tmp", or 0 when `name` is not a
// temporary file of `base`.
long tempOwner(std::string_view name, std::string_view base) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= base.size() + 1 + kSuffix.size() || !name.starts_with(base) ||
      name[base.size()] != '.' || !name.ends_with(kSuffix)) {
    return 0;
  }
  std::string_view digits =
      name.substr(base.size() + 1, name.size() - base.size() - 1 - kSuffix.size());
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > INT_MAX) {
    return 0;
  }
  return pid;
}

bool processRunning(long pid) {
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes the files <path>.<pid>.tmp whose writing process no longer runs
// (killed writers leave them, holding whatever they were writing); files
// of running processes stay.
void removeDeadWritersTemps(const std::string& path) {
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string base = target.filename().string();
  const long self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    long owner = tempOwner(it->path().filename().string(), base);
    if (owner == 0 || owner == self || processRunning(owner)) continue;
    ::unlink(it->path().c_str());
  }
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
  for (const auto& part : path) {
    partial /= part;
    if (partial.empty() || std::filesystem::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(errnoError(errno));
    }
  }
  return {};
}

// Beyond what the header says: the temporary file is created exclusively and
// never through a symbolic link, and the temporary files that dead writers
// left beside `path` are removed first.
Result<> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  removeDeadWritersTemps(path);
  // Our own name may still be taken by a dead process that had our pid.
  // Whatever is there, even a planted symbolic link, goes; the exclusive
  // create then refuses anything that appears in between.
  std::string temp = tempNameFor(path, ::getpid());
  ::unlink(temp.c_str());  // what cannot be removed makes the create fail
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(Error::wrap("create temp", errnoError(errno)));

  auto abandon = [&](std::string_view step, int errnum) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(Error::wrap(step, errnoError(errnum)));
  };
  if (auto written = writeAll(fd, content); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(Error::wrap("write temp", std::move(written).error()));
  }
  if (::fsync(fd) != 0) return abandon("sync temp", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("close temp", errno);
  if (::chmod(temp.c_str(), mode) != 0) return abandon("chmod temp", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  syncDirectoryOf(path);
  return {};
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
