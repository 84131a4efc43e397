#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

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

}  // namespace

Error errnoError(int errnum) {
  Error e(lowerFirst(std::strerror(errnum)));
  if (errnum == ENOENT) return std::move(e).mark(kErrFileNotFound);
  return e;
}

Error systemError(std::string_view what, int errnum) {
  return Error::wrap(what, errnoError(errnum));
}

Result<std::string> configDir(const Environment& env) {
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg + "/eqo";
  auto home = env.get("HOME");
  if (!home || home->empty()) return fail(Error("$HOME is not defined"));
  return *home + "/.config/eqo";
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

Result<> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  std::string temp = fmt::format("{}.{}.tmp", path, ::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(Error::wrap("create temp", errnoError(errno)));

  auto abandon = [&](std::string_view step, int errnum) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(Error::wrap(step, errnoError(errnum)));
  };
  for (std::size_t written = 0; written < content.size();) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write temp", errno);
    }
    written += static_cast<std::size_t>(n);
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
