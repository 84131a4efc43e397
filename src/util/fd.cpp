/*
 * Closes the held descriptor, if any, before storing the new one.
 */
#include "util/fd.hpp"

#include <unistd.h>

namespace eqo {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace eqo
