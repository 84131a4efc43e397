/*
 * Writes a file under a temporary name and renames it over the target once its data is on disk.
 * create and beside open the temporary, hand descriptor and path to an owning object at once, and
 * only then set the mode, so that a failed chmod cleans up as well. Writes follow, and commit
 * comes last, because it closes the descriptor. While `committed_` is false, destruction unlinks
 * the temporary; a moved-from object counts as committed and removes nothing.
 */
#include "util/staged_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/write_all.hpp"

namespace eqo {
namespace {

// A bare file name has an empty parent path, which means the current directory: "a.json" gives
// ".", "x/a.json" gives "x".
std::filesystem::path directoryOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// Best effort: the rename has already taken effect when this runs, so a failure is not reported.
void syncDirectoryOf(const std::string& path) {
  int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  // The size test leaves at least one character between the dots: for base "a", "a.12.tmp" yields
  // "12", while "a..tmp" is turned away. It also keeps the index base.size() in bounds.
  if (name.size() <= base.size() + 1 + kSuffix.size() || !name.starts_with(base) ||
      name[base.size()] != '.' || !name.ends_with(kSuffix)) {
    return 0;
  }
  std::string_view digits =
      name.substr(base.size() + 1, name.size() - base.size() - 1 - kSuffix.size());
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole middle part must be a number, so "a.12x.tmp" is left alone. Zero and negative values
  // must not reach kill, where they address groups of processes, and the INT_MAX bound keeps the
  // cast to pid_t from changing the value.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > INT_MAX) {
    return 0;
  }
  return pid;
}

// Signal 0 only checks for the process and delivers nothing. Any error but ESRCH counts as
// running, so in doubt the file stays.
bool processRunning(long pid) {
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes the files <path>.<pid>.tmp whose writing process no longer runs
// (killed writers leave them, holding whatever they were writing); files
// of running processes stay.
void removeDeadWritersTemps(const std::string& path) {
  const std::string base = std::filesystem::path(path).filename().string();
  const long self = ::getpid();
  std::error_code ec;
  // A directory that cannot be listed ends the loop through `ec`, without an error for the caller.
  for (std::filesystem::directory_iterator it(directoryOf(path), ec), end; !ec && it != end;
       it.increment(ec)) {
    long owner = tempOwner(it->path().filename().string(), base);
    // A file with this process's own pid is left to beside, which unlinks that name itself.
    if (owner == 0 || owner == self || processRunning(owner)) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<StagedFile> StagedFile::create(const std::string& dir, std::string_view prefix,
                                      mode_t mode) {
  std::string path = (dir.empty() ? std::string(".") : dir) + "/";
  path.append(prefix).append("XXXXXX.part");
  // 5 is the length of ".part", the suffix that mkostemps keeps while it replaces the six X's in
  // place.
  int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (fd < 0) return fail(systemError("create " + dir, errno));
  StagedFile file(std::move(path), fd, Naming::kByPath);
  EQO_CHECK(file.giveMode(mode));
  return file;
}

Result<StagedFile> StagedFile::beside(const std::string& target, mode_t mode) {
  removeDeadWritersTemps(target);
  // Our own name may still be taken by a dead process that had our pid.
  // Whatever is there, even a planted symbolic link, goes; the exclusive
  // create then refuses anything that appears in between.
  std::string path = tempNameFor(target, ::getpid());
  ::unlink(path.c_str());  // what cannot be removed makes the create fail
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(systemError("create temp", errno));
  StagedFile file(std::move(path), fd, Naming::kBeside);
  EQO_CHECK(file.giveMode(mode));
  return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      naming_(other.naming_),
      size_(other.size_),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Without this, the temporary held so far would lose its owner, leaking its descriptor and
    // leaving its file behind.
    discard();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    naming_ = other.naming_;
    size_ = other.size_;
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

StagedFile::~StagedFile() {
  discard();
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  committed_ = true;
}

// Set on the open file, so that the process umask cannot narrow it.
Result<> StagedFile::giveMode(mode_t mode) const {
  if (::fchmod(fd_, mode) != 0) return fail(failure("chmod", errnoError(errno)));
  return {};
}

Error StagedFile::failure(std::string_view step, Error cause) const {
  std::string_view name = naming_ == Naming::kBeside ? std::string_view("temp") : path_;
  return Error::wrap(fmt::format("{} {}", step, name), std::move(cause));
}

Result<> StagedFile::write(std::string_view data) {
  if (auto written = writeAll(fd_, data); !written) {
    return fail(failure("write", std::move(written).error()));
  }
  // Grows only once the whole chunk is written, so after a failed write the file may hold more
  // than `size_` tells.
  size_ += data.size();
  return {};
}

Result<std::string> StagedFile::readBack(std::size_t limit) const {
  std::string out(std::min<std::uint64_t>(limit, size_), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // pread takes its own offset and leaves the file position alone, so a later write still
    // continues at the end.
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(failure("read", errnoError(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<> StagedFile::commit(const std::string& target) {
  // The sync must come before the rename; otherwise a crash could leave the final name on a file
  // whose data never reached the disk.
  if (::fsync(fd_) != 0) return fail(failure("sync", errnoError(errno)));
  // `fd_` becomes -1 even when close fails, so the destructor cannot close a number that may by
  // then belong to another file.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(failure("close", errnoError(errno)));
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    Error cause = errnoError(errno);
    if (naming_ == Naming::kBeside) return fail(Error::wrap("rename", std::move(cause)));
    return fail(Error::wrap("rename to " + target, std::move(cause)));
  }
  // The temporary name is gone now; were this left false, the destructor would unlink whatever
  // holds that name later.
  committed_ = true;
  syncDirectoryOf(target);
  return {};
}

}  // namespace eqo
