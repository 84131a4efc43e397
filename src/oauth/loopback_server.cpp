#include "oauth/loopback_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <httplib.h>

#include "crypto/digest.hpp"
#include "net/url.hpp"
#include "util/quote.hpp"

namespace eqo::oauth {
namespace {

constexpr std::string_view kSignedInPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
    "<body><h1>Signed in. You can close this tab.</h1></body></html>";

// SO_REUSEADDR only: the library's default SO_REUSEPORT would let another
// process bind the same port and receive the authorization code.
void reuseAddressOnly(int socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::unique_ptr<httplib::Server> newServer() {
  auto server = std::make_unique<httplib::Server>();
  server->set_socket_options(reuseAddressOnly);
  server->new_task_queue = [] { return new httplib::ThreadPool(4); };
  // Short timeouts: shutting down waits for connections a browser keeps
  // open (or opened speculatively and never used).
  server->set_keep_alive_max_count(1);
  server->set_keep_alive_timeout(1);
  server->set_read_timeout(2, 0);
  server->set_write_timeout(2, 0);
  return server;
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(const ContextPtr& context, int port) {
  if (auto err = context->err()) return fail(*err);
  std::unique_ptr<LoopbackServer> self(new LoopbackServer());
  EQO_CHECK(self->listen("127.0.0.1", port));
  self->url_ = "http://localhost:" + std::to_string(self->port_);
  // IPv6 is a convenience: without it (or with the port taken there) the
  // IPv4 listener still serves every browser that tries 127.0.0.1.
  (void)self->listen("::1", self->port_);

  LoopbackServer* raw = self.get();
  self->watcher_ = context->onDone([raw] { (void)raw->close(); });
  return self;
}

Result<> LoopbackServer::listen(const std::string& host, int port) {
  auto server = newServer();
  install(*server);
  errno = 0;
  int bound =
      port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    int code = errno;
    if (port != 0 && code == EADDRINUSE) return failf("bind loopback: port {} is in use", port);
    return failf("bind loopback: listen on {}: {}", host,
                 code != 0 ? std::strerror(code) : "address not available");
  }
  if (port_ == 0) port_ = bound;

  auto finished = std::make_shared<std::atomic<bool>>(false);
  httplib::Server* raw = server.get();
  threads_.emplace_back([raw, finished] {
    raw->listen_after_bind();
    *finished = true;
  });
  // stop() is ignored until the server reports running.
  while (!raw->is_running() && !*finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  servers_.push_back(std::move(server));
  return {};
}

void LoopbackServer::install(httplib::Server& server) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    // Only the query string counts; a form body is not a redirect.
    auto pairs = net::parseQuery(net::queryOf(request.target));
    std::string code = net::firstValue(pairs, "code");
    std::string state = net::firstValue(pairs, "state");
    std::string error = net::firstValue(pairs, "error");
    if (code.empty() && error.empty()) {
      response.status = 404;
      response.set_header("X-Content-Type-Options", "nosniff");
      response.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    response.status = 200;
    response.set_content(std::string(kSignedInPage), "text/html; charset=utf-8");
    if (!error.empty()) {
      offer(Callback{{}, {}, errorf("oauth error: {}", singleLine(error))});
    } else {
      offer(Callback{std::move(code), std::move(state), std::nullopt});
    }
  };
  const std::string everyPath = ".*";
  server.Get(everyPath, handler);
  server.Post(everyPath, handler);
  server.Put(everyPath, handler);
  server.Patch(everyPath, handler);
  server.Delete(everyPath, handler);
  server.Options(everyPath, handler);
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
  for (auto& server : servers_) server->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

LoopbackServer::~LoopbackServer() {
  (void)close();
  watcher_.reset();
}

}  // namespace eqo::oauth
