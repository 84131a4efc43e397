#include "oauth/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <expected>

#include <fmt/format.h>

#include "crypto/digest.hpp"
#include "net/url.hpp"
#include "util/casefold.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"

namespace eqo::oauth {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kSignedInPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
    "<body><h1>Signed in. You can close this tab.</h1></body></html>";
constexpr std::string_view kNotFoundPage = "404 page not found\n";

// A browser may open connections speculatively and never use them: each gets
// this long to deliver its request, and up to kMaxConnections are served at
// once.
constexpr auto kRequestTimeout = 2s;
constexpr std::size_t kMaxConnections = 16;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// A listening socket, or the errno of the step that failed.
std::expected<Fd, int> bindListener(const std::string& host, int port) {
  const bool six = host.find(':') != std::string::npos;
  Fd fd(::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(errno);
  // SO_REUSEADDR only: SO_REUSEPORT would let another process bind the same
  // port and receive the authorization code.
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (six) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &in4->sin_addr);
    length = sizeof *in4;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::unexpected(errno);
  }
  return fd;
}

Result<int> boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(errnoError(errno));
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// The value of a header in a request head, names compared without case.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    start += 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalFold(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      return value;
    }
    start = end;
  }
  return std::nullopt;
}

// Writes all of `data`, waiting a bounded time for a slow reader.
void sendAll(int fd, std::string_view data) {
  const auto deadline = Clock::now() + kRequestTimeout;
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(left)) <= 0) return;
  }
}

std::string response(int status, std::string_view contentType, std::string_view body,
                     bool withBody) {
  std::string text =
      fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                  status == 200   ? "200 OK"
                  : status == 404 ? "404 Not Found"
                                  : fmt::format("{}", status),
                  contentType, body.size());
  if (status == 404) text += "X-Content-Type-Options: nosniff\r\n";
  text += "\r\n";
  if (withBody) text.append(body);
  return text;
}

}  // namespace

struct LoopbackServer::Connection {
  Fd fd;
  Clock::time_point deadline;
  std::string data;
  std::size_t headEnd = 0;   // bytes of the request head, once complete
  std::size_t bodySize = 0;  // from Content-Length
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(const ContextPtr& context, int port) {
  if (auto err = context->err()) return fail(*err);
  std::unique_ptr<LoopbackServer> self(new LoopbackServer());
  EQO_CHECK(self->listen("127.0.0.1", port));
  self->url_ = "http://localhost:" + std::to_string(self->port_);
  // IPv6 is a convenience: without it (or with the port taken there) the
  // IPv4 listener still serves every browser that tries 127.0.0.1.
  (void)self->listen("::1", self->port_);

  self->wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!self->wake_.valid()) return fail(wrapf(errnoError(errno), "loopback server: eventfd"));
  LoopbackServer* raw = self.get();
  self->thread_ = std::thread([raw] { raw->serve(); });
  self->watcher_ = context->onDone([raw] { (void)raw->close(); });
  return self;
}

Result<> LoopbackServer::listen(const std::string& host, int port) {
  auto fd = bindListener(host, port);
  if (!fd) {
    if (port != 0 && fd.error() == EADDRINUSE)
      return failf("bind loopback: port {} is in use", port);
    return fail(wrapf(errnoError(fd.error()), "bind loopback: listen on {}", host));
  }
  if (port == 0) {
    auto bound = boundPort(fd->get());
    if (!bound) return fail(wrapf(bound.error(), "bind loopback: listen on {}", host));
    port = *bound;
  }
  if (port_ == 0) port_ = port;
  listeners_.push_back(std::move(*fd));
  return {};
}

void LoopbackServer::serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    for (const auto& listener : listeners_) fds.push_back({listener.get(), POLLIN, 0});
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
    const auto now = Clock::now();
    for (const auto& connection : connections) {
      fds.push_back({connection.fd.get(), POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now);
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;

    // Connections first: the ones accepted below were not part of this poll.
    const auto later = Clock::now();
    const pollfd* polled = fds.data() + 1 + listeners_.size();
    std::erase_if(connections, [&](Connection& connection) {
      bool keep = (polled++)->revents == 0 || receive(connection);
      return !keep || later >= connection.deadline;
    });
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[1 + i].revents != 0) accept(listeners_[i].get(), connections);
    }
  }
}

void LoopbackServer::accept(int listener, std::vector<Connection>& connections) {
  Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.valid()) return;
  // Full: the oldest connection makes room, so that idle or dripping
  // connections cannot keep the browser's redirect out; a request arrives
  // within moments of its connection.
  if (connections.size() >= kMaxConnections) connections.erase(connections.begin());
  connections.push_back(Connection{std::move(fd), Clock::now() + kRequestTimeout, {}, 0, 0});
}

bool LoopbackServer::receive(Connection& connection) {
  char buffer[4096];
  ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
  if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (got == 0) return false;
  connection.data.append(buffer, static_cast<std::size_t>(got));

  if (connection.headEnd == 0) {
    std::size_t end = connection.data.find("\r\n\r\n");
    if (end == std::string::npos) return connection.data.size() <= kMaxHeaderBytes;
    connection.headEnd = end + 4;
    // The body is read (and ignored) so that closing the connection does not
    // reset it before the browser has the answer.
    auto length = headerValue(std::string_view(connection.data).substr(0, end), "Content-Length");
    if (length) {
      std::size_t size = 0;
      auto [_, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
      if (ec != std::errc() || size > kMaxBodyBytes) return false;
      connection.bodySize = size;
    }
  }
  if (connection.data.size() < connection.headEnd + connection.bodySize) return true;
  answer(connection);
  return false;
}

void LoopbackServer::answer(Connection& connection) {
  std::string_view head = std::string_view(connection.data).substr(0, connection.headEnd);
  std::string_view requestLine = head.substr(0, head.find("\r\n"));
  std::string_view method = requestLine.substr(0, requestLine.find(' '));
  std::string_view target = requestLine.substr(std::min(requestLine.size(), method.size() + 1));
  target = target.substr(0, target.find(' '));
  const bool withBody = method != "HEAD";

  // Only the query string counts; a form body is not a redirect.
  auto pairs = net::parseQuery(net::queryOf(target));
  std::string code = net::firstValue(pairs, "code");
  std::string state = net::firstValue(pairs, "state");
  std::string error = net::firstValue(pairs, "error");
  if (code.empty() && error.empty()) {
    sendAll(connection.fd.get(),
            response(404, "text/plain; charset=utf-8", kNotFoundPage, withBody));
    return;
  }
  // Taken before the page goes out, so that a browser which has seen the
  // page has also been heard: a later callback cannot slip into the slot.
  if (!error.empty()) {
    offer(Callback{{}, {}, errorf("oauth error: {}", singleLine(error))});
  } else {
    offer(Callback{std::move(code), std::move(state), std::nullopt});
  }
  sendAll(connection.fd.get(), response(200, "text/html; charset=utf-8", kSignedInPage, withBody));
}

void LoopbackServer::offer(Callback callback) {
  {
    std::lock_guard lock(mutex_);
    if (slot_ || closed_) return;
    slot_ = std::move(callback);
  }
  changed_.notify_all();
}

Result<std::string> LoopbackServer::wait(const ContextPtr& context,
                                         std::string_view expectedState) {
  auto wake = context->onDone([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot_.has_value() || closed_ || context->done(); });
  if (slot_) {
    Callback result = std::move(*slot_);
    slot_.reset();
    if (result.error) return fail(std::move(*result.error));
    if (!crypto::constantTimeEquals(result.state, expectedState)) {
      return failf("state mismatch (possible CSRF)");
    }
    return std::move(result.code);
  }
  // The watcher closes the server when the context ends: report the cause.
  if (auto err = context->err()) return fail(std::move(*err));
  return failf("loopback server closed");
}

Result<> LoopbackServer::close() {
  std::call_once(closeOnce_, [this] { shutdown(); });
  return {};
}

void LoopbackServer::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  listeners_.clear();  // releases the port
}

LoopbackServer::~LoopbackServer() {
  (void)close();
  watcher_.reset();
}

}  // namespace eqo::oauth
