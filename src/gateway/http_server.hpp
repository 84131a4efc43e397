#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/body_budget.hpp"
#include "gateway/router.hpp"
#include "util/error.hpp"

namespace eqo::gateway {

namespace asio = boost::asio;

class Session;

// Per-connection bounds of a listener.
struct ServerLimits {
  // Time to receive a request's header (and to wait for the next request on
  // a kept-alive connection): a client that trickles bytes is cut off.
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration bodyTimeout = std::chrono::seconds(60);
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(30);
  std::uint32_t headerLimit = 16 * 1024;
  // At most this many connections (and never more than the open-file limit
  // leaves room for); at the limit an idle connection makes way.
  std::size_t maxConnections = 1024;
};

// An HTTP/1.1 listener on the event loop: one session per connection, keep-
// alive, routes from a Router. Everything runs on the loop's thread. Bodies
// held in memory are counted against `budget`, which several listeners may
// share; without one the listener has its own.
class HttpServer {
 public:
  HttpServer(asio::io_context& loop, const Router& router, ServerLimits limits = {},
             BodyBudget* budget = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; the error carries the system's text.
  Result<> listen(const std::string& host, const std::string& port);
  void start();
  std::uint16_t port() const;

  // Stops accepting, closes idle connections and lets requests in flight
  // finish until `allowance` passes; then closes what is left and calls
  // `done`.
  void shutdown(std::chrono::steady_clock::duration allowance, std::function<void()> done);

 private:
  friend class Session;
  void accept();
  void onAccepted(const boost::system::error_code& ec, asio::ip::tcp::socket socket);
  void admit(asio::ip::tcp::socket socket);
  // Closes an idle connection to make room: one that never sent a request
  // first, else the kept-alive one that has waited longest; false when every
  // connection is busy.
  bool evictIdlest();
  void forget(std::uint64_t id);
  void finishIfEmpty();
  std::vector<std::shared_ptr<Session>> liveSessions() const;

  asio::io_context& loop_;
  const Router& router_;
  ServerLimits limits_;
  std::size_t maxConnections_;
  BodyBudget ownBudget_;
  BodyBudget& budget_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer acceptBackoff_;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::function<void()> onStopped_;
  std::unique_ptr<asio::steady_timer> allowanceTimer_;
};

}  // namespace eqo::gateway
