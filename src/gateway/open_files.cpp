/*
 * Reads the process's open-file limit and writes it back only if there is room to raise it.
 */
#include "gateway/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace eqo::gateway {

Result<> raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return failf("open-file limit: {}", std::strerror(errno));
  }
  if (limit.rlim_cur == limit.rlim_max) return {};
  // Going up to the hard limit needs no privilege; rlim_max is passed back unchanged.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return failf("raise open-file limit: {}", std::strerror(errno));
  }
  return {};
}

}  // namespace eqo::gateway
