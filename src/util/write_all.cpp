/*
 * Calls write until the view, cut by what each call took, is empty.
 */
#include "util/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/files.hpp"

namespace eqo {

Result<> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError(errno));
    // A return of 0 sets no errno, and retrying it could loop forever.
    if (n == 0) return fail(errnoError(ENOSPC));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace eqo
