/*
 * Runs an HTTP server on a thread of its own: start() binds, launches the thread and waits until
 * the server is running, and the destructor stops and joins it.
 */
#include "support/http_test_server.hpp"

#include <chrono>
#include <stdexcept>

namespace eqo::testing {

HttpTestServer::HttpTestServer() {
  server_.set_keep_alive_max_count(1);
  server_.set_read_timeout(2, 0);
}

void HttpTestServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: bind failed");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() {
  // Without a successful start() there is no thread, and join() would throw.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace eqo::testing
