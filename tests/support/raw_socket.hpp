#pragma once

// Plain TCP for tests that must send what no HTTP client would: malformed
// requests, headers without their body, idle connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/fd.hpp"

namespace eqo::testing {

// A connection to 127.0.0.1:port; invalid when it could not be made.
inline Fd connectTo(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return Fd();
  }
  return fd;
}

inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Received {
  std::string bytes;
  bool closed = false;  // the server closed the connection
};

// Reads until the server closes the connection, `enough` says the answer is
// complete, or nothing comes for a long while (a hang guard, not a timing
// assertion).
inline Received receive(int fd, const std::function<bool(const std::string&)>& enough = nullptr) {
  Received got;
  char buffer[16 * 1024];
  for (;;) {
    if (enough && enough(got.bytes)) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) return got;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      got.closed = true;
      return got;
    }
    got.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace eqo::testing
