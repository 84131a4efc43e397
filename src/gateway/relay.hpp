#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/delivery.hpp"
#include "gateway/router.hpp"
#include "gateway/status_client.hpp"
#include "util/clock.hpp"

namespace eqo::gateway {

// "sha256=" and the hex HMAC-SHA256 of `body` under `secret`.
std::string sign(std::string_view secret, std::string_view body);

// One live lease of a subscriber.
struct Lease {
  std::string secret;
  TimePoint expires;
};

// What the relay reads from and writes to the gateway's handle table.
class RelayHost {
 public:
  virtual ~RelayHost() = default;
  virtual bool hasLabel(const std::string& label) const = 0;
  // Counts an inbound event of a configured label.
  virtual void recordEvent(const std::string& label, TimePoint at) = 0;
};

struct RelayConfig {
  std::string token;          // the subscribe token
  std::string webhookSecret;  // shared with the gateway's own syncers
  DeliveryLimits delivery;
};

// The loopback relay: subscriptions (leases) of local consumers and the
// signed events of the syncers, passed on to every live lease of the
// handle, signed with that lease's secret. Lives on the event loop.
class Relay {
 public:
  static constexpr std::size_t kSubscribeLimit = 64 * 1024;
  static constexpr std::size_t kInboundLimit = 16 * 1024 * 1024;

  Relay(boost::asio::io_context& loop, BlockingPool& pool, net::HttpClient* https,
        ContextPtr context, const Clock& clock, LogFn log, RelayHost& host, RelayConfig config);

  void addRoutes(Router& router);
  void start();  // the timer that drops expired leases
  void stop();

  // The URLs of the handle's live leases, in ascending byte order.
  std::vector<std::string> liveUrls(const std::string& handle, TimePoint now) const;

  void handleSubscribe(Incoming& in, const Reply& reply);
  void handleInbound(Incoming& in, const Reply& reply);

 private:
  void dropExpired(TimePoint now);
  void deliver(const std::string& url, Delivery delivery);
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  boost::asio::io_context& loop_;
  BlockingPool& pool_;
  net::HttpClient* https_;
  ContextPtr context_;
  const Clock& clock_;
  LogFn log_;
  RelayHost& host_;
  RelayConfig config_;
  // handle text → (URL → lease)
  std::map<std::string, std::map<std::string, Lease>> subs_;
  // URL → its connection and queue
  std::map<std::string, std::shared_ptr<DeliveryChannel>> channels_;
  boost::asio::steady_timer sweepTimer_;
  bool stopped_ = false;
};

}  // namespace eqo::gateway
