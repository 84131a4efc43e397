#pragma once

#include <unistd.h>

#include <utility>

namespace eqo {

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Out of line: inlined into the destructor of an optional holder, g++ 12
  // at -O2 and above loses track of whether the holder is engaged and warns
  // that fd_ may be used uninitialized (-Wmaybe-uninitialized).
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace eqo
