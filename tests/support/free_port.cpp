/*
 * Gets loopback TCP ports by binding to port 0 and asking the socket which port it received.
 * freeLoopbackPort() closes the socket at once and returns just the number, while TakenPort keeps
 * it open and listening, so its port stays occupied until the object is destroyed.
 */
#include "support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace eqo::testing {
namespace {

// A socket bound to 127.0.0.1 on a port the operating system picks.
int boundSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // getsockname() replaces the 0 in `address` with the port chosen, in network byte order.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to a free loopback port failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int freeLoopbackPort() {
  int port = 0;
  ::close(boundSocket(port));
  return port;
}

TakenPort::TakenPort() {
  fd_ = boundSocket(port_);
  // The destructor does not run when a constructor throws, so the socket is closed by hand here.
  if (::listen(fd_, 1) != 0) {
    ::close(fd_);
    throw std::runtime_error("listen failed");
  }
}

TakenPort::~TakenPort() {
  ::close(fd_);
}

}  // namespace eqo::testing
