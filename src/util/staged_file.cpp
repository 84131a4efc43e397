#include "util/staged_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/files.hpp"
#include "util/write_all.hpp"

namespace eqo {

Result<StagedFile> StagedFile::create(const std::string& dir, std::string_view prefix,
                                      mode_t mode) {
  std::string path = (dir.empty() ? std::string(".") : dir) + "/";
  path.append(prefix).append("XXXXXX.part");
  int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (fd < 0) return fail(systemError("create " + dir, errno));
  StagedFile file(std::move(path), fd);
  if (::fchmod(fd, mode) != 0) return fail(systemError("chmod " + file.path_, errno));
  return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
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

Result<> StagedFile::write(std::string_view data) {
  if (auto written = writeAll(fd_, data); !written) {
    return fail(Error::wrap("write " + path_, std::move(written).error()));
  }
  size_ += data.size();
  return {};
}

Result<std::string> StagedFile::readBack(std::size_t limit) const {
  std::string out(std::min<std::uint64_t>(limit, size_), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read " + path_, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<> StagedFile::commit(const std::string& target) {
  if (::close(std::exchange(fd_, -1)) != 0) return fail(systemError("close " + path_, errno));
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return fail(systemError("rename to " + target, errno));
  }
  committed_ = true;
  return {};
}

}  // namespace eqo
