#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "gateway/blocking_pool.hpp"
#include "gateway/log.hpp"
#include "gateway/subscriber_url.hpp"
#include "net/http_client.hpp"

namespace eqo::gateway {

struct DeliveryLimits {
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);  // per delivery
  std::size_t queueLimit = 4096;                                // events waiting per subscriber URL
};

// One event on its way to one subscriber.
struct Delivery {
  std::shared_ptr<const std::string> body;
  std::string signature;
  std::string handle;  // whatsapp:<label>
};

// The deliveries to one subscriber URL: a bounded queue sent in order over
// one kept-alive connection, so a slow or dead subscriber delays nobody
// else. https subscribers are served through the blocking HTTP client.
// Lives on the event loop.
class DeliveryChannel : public std::enable_shared_from_this<DeliveryChannel> {
 public:
  DeliveryChannel(boost::asio::io_context& loop, BlockingPool& pool, net::HttpClient* https,
                  ContextPtr context, std::string url, SubscriberUrl parsed, LogFn log,
                  DeliveryLimits limits);

  void push(Delivery delivery);
  void close();
  bool idle() const { return queue_.empty() && !busy_; }

 private:
  void next();
  void sendHttp();
  void connect();
  void write();
  void onAnswer(boost::beast::error_code ec);
  void sendHttps();
  void finish(const std::string& failure);
  void fail(const std::string& handle, const std::string& why);

  boost::asio::io_context& loop_;
  BlockingPool& pool_;
  net::HttpClient* https_;
  ContextPtr context_;
  std::string url_;
  SubscriberUrl parsed_;
  LogFn log_;
  DeliveryLimits limits_;
  std::deque<Delivery> queue_;
  bool busy_ = false;
  bool closed_ = false;
  bool reused_ = false;  // the current attempt runs on a kept-alive connection
  boost::asio::ip::tcp::resolver resolver_;
  std::optional<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::string_body> request_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> response_;
};

}  // namespace eqo::gateway
