#pragma once

namespace eqo::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (the operating system
// chose it), for programs that must be told a port to bind.
int freeLoopbackPort();

// Holds a listening socket on 127.0.0.1 (port chosen by the operating
// system) for as long as it lives: a port that is taken.
class TakenPort {
 public:
  TakenPort();
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace eqo::testing
