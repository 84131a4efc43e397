/*
 * Stores a request body in a temporary file that has no name and hands it back in pieces. The
 * writer calls append() until the body is complete, and only then may readers call read(), which
 * relies on the final size. Both use explicit file offsets, so readers share one descriptor
 * without moving each other's position.
 */
#include "gateway/spooled_body.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace eqo::gateway {

Result<std::shared_ptr<SpooledBody>> SpooledBody::create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "eqo-body-XXXXXX").string();
  // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600 whatever the umask.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failf("spool body: {}", std::strerror(errno));
  ::unlink(name.data());
  return std::make_shared<SpooledBody>(Fd(fd));
}

Result<> SpooledBody::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    // A write that stores nothing sets no errno, so it is reported as a full disk instead of being
    // retried forever.
    if (n <= 0) return failf("spool body: {}", std::strerror(n < 0 ? errno : ENOSPC));
    // A short write advances the size by what was stored, and the loop continues from there.
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> SpooledBody::read(const std::function<Result<>(std::string_view)>& each,
                           std::size_t piece) const {
  std::vector<char> buffer(piece);
  std::uint64_t offset = 0;
  while (offset < size_) {
    ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("read spooled body: {}", std::strerror(errno));
    if (n == 0) return failf("read spooled body: file ended early");
    offset += static_cast<std::uint64_t>(n);
    // The view points into the reused buffer and is valid only during the call. A body of 2.5 MiB
    // normally arrives as 1, 1 and 0.5 MiB.
    EQO_CHECK(each(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  return {};
}

}  // namespace eqo::gateway
