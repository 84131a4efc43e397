/*
 * Delivers events to one subscriber URL, strictly one after another. push queues a delivery and
 * starts the chain if it is idle; next picks plain HTTP on the event loop or HTTPS on the blocking
 * pool, and both end in finish, which logs a failure, drops the front entry and calls next again.
 * The front entry stays queued while it is being sent, and busy_ keeps a second send from
 * starting. State is touched only on the loop, and pending handlers hold a shared pointer, so the
 * channel must be owned by one.
 */
#include "gateway/delivery.hpp"

#include <fmt/format.h>

namespace eqo::gateway {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {
// Subscriber answers are read and thrown away; a huge one is cut off.
constexpr std::size_t kAnswerLimit = 1024 * 1024;
}  // namespace

DeliveryChannel::DeliveryChannel(boost::asio::io_context& loop, BlockingPool& pool,
                                 net::HttpClient* https, ContextPtr context, std::string url,
                                 SubscriberUrl parsed, LogFn log, DeliveryLimits limits)
    : loop_(loop),
      pool_(pool),
      https_(https),
      context_(std::move(context)),
      url_(std::move(url)),
      parsed_(std::move(parsed)),
      log_(std::move(log)),
      limits_(limits),
      resolver_(loop) {}

void DeliveryChannel::push(Delivery delivery) {
  if (closed_) return;
  // The delivery in flight counts too: with a limit of 3, one being sent and two waiting make the
  // next one drop.
  if (queue_.size() >= limits_.queueLimit) {
    return fail(delivery.handle, "queue full, event dropped");
  }
  queue_.push_back(std::move(delivery));
  if (!busy_) next();
}

void DeliveryChannel::close() {
  // Set first, because handlers of the cancelled operations still run later and must see it before
  // they touch the emptied queue. An HTTPS send already on the pool isn't interrupted here; its
  // result is ignored.
  closed_ = true;
  queue_.clear();
  resolver_.cancel();
  if (stream_) stream_->close();
}

void DeliveryChannel::fail(const std::string& handle, const std::string& why) {
  if (log_) log_(fmt::format("eqo serve: deliver {} to {}: {}", handle, url_, why));
}

void DeliveryChannel::next() {
  if (closed_ || queue_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  if (parsed_.scheme == "https") return sendHttps();
  sendHttp();
}

void DeliveryChannel::sendHttp() {
  const Delivery& d = queue_.front();
  request_ = {};
  request_.method(http::verb::post);
  request_.target(parsed_.target);
  request_.version(11);
  request_.set(http::field::host, parsed_.host + ":" + parsed_.port);
  request_.set(http::field::content_type, "application/json");
  request_.set("X-Wacli-Signature", d.signature);
  request_.set("X-Eqo-Handle", d.handle);
  request_.keep_alive(true);
  // The body is copied, so request_ stays valid for an asynchronous write or a retry without
  // depending on the queue entry.
  request_.body() = *d.body;
  request_.prepare_payload();
  // An open stream from the previous delivery is reused. reused_ records this, since only then may
  // a dropped connection be retried.
  if (stream_ && stream_->socket().is_open()) {
    reused_ = true;
    return write();
  }
  reused_ = false;
  connect();
}

void DeliveryChannel::connect() {
  stream_.emplace(loop_);
  // Set before the lookup, so the time spent resolving counts against the connect.
  stream_->expires_after(limits_.timeout);
  resolver_.async_resolve(
      parsed_.host, parsed_.port,
      [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
        if (self->closed_) return;
        if (ec) return self->finish("dial tcp: " + ec.message());
        self->stream_->async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
          if (self->closed_) return;
          if (ec) return self->finish("dial tcp: " + ec.message());
          beast::error_code ignored;
          // Failing to set this option only affects latency, so the error is ignored.
          self->stream_->socket().set_option(tcp::no_delay(true), ignored);
          self->write();
        });
      });
}

void DeliveryChannel::write() {
  // This one deadline covers both sending the request and reading the answer; it isn't renewed
  // between them.
  stream_->expires_after(limits_.timeout);
  http::async_write(*stream_, request_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (self->closed_) return;
                      // Write errors go to onAnswer as well, because a stale kept-alive connection
                      // may show up while writing or only while reading.
                      if (ec) return self->onAnswer(ec);
                      self->response_.emplace();
                      self->response_->body_limit(kAnswerLimit);
                      http::async_read(*self->stream_, self->buffer_, *self->response_,
                                       [self](beast::error_code ec, std::size_t) {
                                         if (self->closed_) return;
                                         self->onAnswer(ec);
                                       });
                    });
}

void DeliveryChannel::onAnswer(beast::error_code ec) {
  if (ec) {
    stream_->close();
    // Bytes left from the broken connection must not be parsed as the start of the next answer.
    buffer_.clear();
    // A kept-alive connection the subscriber closed meanwhile: once more on
    // a fresh one.
    if (reused_ &&
        (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
         ec == boost::asio::error::connection_reset || ec == boost::asio::error::broken_pipe)) {
      // Cleared so that the fresh connection gets no second retry. request_ is still intact, and
      // connect goes on to write it again.
      reused_ = false;
      return connect();
    }
    return finish(ec == beast::error::timeout ? "context deadline exceeded" : ec.message());
  }
  unsigned status = response_->get().result_int();
  // Closing here makes the next sendHttp see a closed socket and connect anew.
  if (!response_->get().keep_alive()) stream_->close();
  stream_->expires_never();
  // Redirects count as failures too: 204 gives an empty string, meaning success, while 302 gives
  // "HTTP 302".
  finish(status >= 300 ? fmt::format("HTTP {}", status) : "");
}

void DeliveryChannel::sendHttps() {
  Delivery d = queue_.front();
  if (https_ == nullptr) return finish("https deliveries are not available");
  net::Request request;
  request.method = "POST";
  request.url = url_;
  request.body = *d.body;
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Wacli-Signature", d.signature},
                     {"X-Eqo-Handle", d.handle}};
  request.followRedirects = false;
  request.direct = true;
  auto timeout = limits_.timeout;
  pool_.run(
      [https = https_, context = context_, request, timeout]() -> std::string {
        auto limited = Context::withTimeout(
            context, std::chrono::duration_cast<Context::Clock::duration>(timeout));
        auto response = https->send(limited, request);
        if (!response) return response.error().message();
        if (response->status >= 300) return fmt::format("HTTP {}", response->status);
        return {};
      },
      [self = shared_from_this()](std::string failure) { self->finish(failure); });
}

void DeliveryChannel::finish(const std::string& failure) {
  // After close the queue is empty, and front and pop_front would be undefined.
  if (closed_) return;
  if (!failure.empty()) fail(queue_.front().handle, failure);
  // A failed delivery is removed like a successful one, so one bad event doesn't hold up those
  // behind it.
  queue_.pop_front();
  next();
}

}  // namespace eqo::gateway
