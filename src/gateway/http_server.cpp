#include "gateway/http_server.hpp"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

namespace eqo::gateway {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer& server, std::uint64_t id)
      : stream_(std::move(socket)), server_(server), id_(id) {}

  ~Session() { server_.forget(id_); }

  void start() { readHeader(); }

  // Called at shutdown: an idle connection closes now, a busy one after its
  // answer.
  void stop() {
    closing_ = true;
    if (!busy_) close();
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void readHeader() {
    busy_ = false;
    if (closing_) return close();
    parser_.emplace();
    parser_->header_limit(server_.limits_.headerLimit);
    // The route's limit applies once the header tells the route. (Not
    // boost::none: Beast 1.74 compares the length with it as if it were 0.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(server_.limits_.headerTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return close();
    busy_ = true;
    auto target = parser_->get().target();
    incoming_.path = std::string(targetPath(std::string_view(target.data(), target.size())));
    route_ = server_.router_.find(incoming_.path);
    std::size_t limit = route_ ? route_->bodyLimit : Router::kDefaultBodyLimit;
    if (auto length = parser_->content_length(); length && *length > limit) {
      return onBody(http::error::body_limit);
    }
    parser_->body_limit(limit);
    stream_.expires_after(server_.limits_.bodyTimeout);
    // curl waits a second for this before sending a larger body.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->close();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void readBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    incoming_.bodyTooLarge = false;
    if (ec == http::error::body_limit) {
      incoming_.bodyTooLarge = true;
      keepAlive_ = false;
    } else if (ec) {
      return close();
    } else {
      keepAlive_ = parser_->keep_alive();
    }
    incoming_.request = parser_->release();
    dispatch();
  }

  void dispatch() {
    parser_.reset();
    stream_.expires_never();
    if (route_ == nullptr) {
      return write(textResponse(http::status::not_found, "404 page not found"));
    }
    // Weak: the session holds this itself. A handler that answers with a
    // file holds the session through its Reply meanwhile.
    incoming_.replyFile = [weak = weak_from_this()](FileResponse response) {
      if (auto self = weak.lock()) self->writeFile(std::move(response));
    };
    route_->handler(incoming_, [self = shared_from_this()](HttpResponse response) {
      self->write(std::move(response));
    });
  }

  // Piece by piece, the write timeout renewed for each: a large file takes
  // as long as the client keeps reading.
  void writeFile(FileResponse response) {
    response.keep_alive(keepAlive_ && !closing_);
    response_ = HttpResponse{};
    response_.keep_alive(response.keep_alive());
    fileResponse_.emplace(std::move(response));
    fileSerializer_.emplace(*fileResponse_);
    writeFilePiece();
  }

  void writeFilePiece() {
    stream_.expires_after(server_.limits_.writeTimeout);
    http::async_write_some(stream_, *fileSerializer_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec && !self->fileSerializer_->is_done()) {
                               return self->writeFilePiece();
                             }
                             self->fileSerializer_.reset();
                             self->fileResponse_.reset();
                             self->onWritten(ec);
                           });
  }

  void write(HttpResponse response) {
    response_ = std::move(response);
    response_.keep_alive(keepAlive_ && !closing_);
    stream_.expires_after(server_.limits_.writeTimeout);
    http::async_write(
        stream_, response_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(beast::error_code ec) {
    if (!ec && incoming_.bodyTooLarge) return lingerClose();
    if (ec || !response_.keep_alive()) return close();
    incoming_ = Incoming{};
    readHeader();
  }

  // The client may still be sending the body we refused: let it finish
  // (for a short while) so that it reads our answer instead of a reset.
  void lingerClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    scratch_ = std::make_unique<char[]>(kScratch);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_.get(), kScratch),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  static constexpr auto kLinger = std::chrono::seconds(2);
  static constexpr std::size_t kScratch = 64 * 1024;

  beast::tcp_stream stream_;
  std::unique_ptr<char[]> scratch_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Incoming incoming_;
  HttpResponse response_;
  std::optional<FileResponse> fileResponse_;
  std::optional<http::response_serializer<http::file_body>> fileSerializer_;
  const Router::Route* route_ = nullptr;
  HttpServer& server_;
  std::uint64_t id_;
  bool keepAlive_ = true;
  bool busy_ = false;
  bool closing_ = false;
};

HttpServer::HttpServer(asio::io_context& loop, const Router& router, ServerLimits limits)
    : loop_(loop), router_(router), limits_(limits), acceptor_(loop) {}

HttpServer::~HttpServer() = default;

Result<> HttpServer::listen(const std::string& host, const std::string& port) {
  beast::error_code ec;
  tcp::resolver resolver(loop_);
  auto endpoints =
      resolver.resolve(host, port.empty() ? "0" : port, tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    return failf("listen tcp {}:{}: {}", host, port, ec ? ec.message() : "no address");
  }
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  auto bindError = [&](std::string_view step) {
    return failf("{} tcp {}:{}: {}", step, endpoint.address().to_string(), endpoint.port(),
                 ec.message());
  };
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return bindError("listen");
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) return bindError("listen");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return bindError("listen");
  return {};
}

std::uint16_t HttpServer::port() const {
  beast::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void HttpServer::start() {
  accept();
}

void HttpServer::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping_) return;
    if (!ec) {
      if (sessions_.size() >= limits_.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::uint64_t id = nextId_++;
        auto session = std::make_shared<Session>(std::move(socket), *this, id);
        sessions_.emplace(id, session);
        session->start();
      }
    }
    accept();
  });
}

void HttpServer::forget(std::uint64_t id) {
  sessions_.erase(id);
  if (stopping_) {
    // The session is being destroyed: finish on the next turn of the loop.
    asio::post(loop_, [this] { finishIfEmpty(); });
  }
}

std::vector<std::shared_ptr<Session>> HttpServer::liveSessions() const {
  std::vector<std::shared_ptr<Session>> live;
  for (const auto& [id, weak] : sessions_) {
    if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  return live;
}

void HttpServer::finishIfEmpty() {
  if (!stopping_ || !sessions_.empty() || !onStopped_) return;
  if (allowanceTimer_) allowanceTimer_->cancel();
  std::exchange(onStopped_, nullptr)();
}

void HttpServer::shutdown(std::chrono::steady_clock::duration allowance,
                          std::function<void()> done) {
  stopping_ = true;
  onStopped_ = std::move(done);
  beast::error_code ignored;
  acceptor_.close(ignored);
  for (auto& session : liveSessions()) session->stop();
  allowanceTimer_ = std::make_unique<asio::steady_timer>(loop_, allowance);
  allowanceTimer_->async_wait([this](beast::error_code ec) {
    if (ec) return;
    for (auto& session : liveSessions()) session->close();
    // A handler that never answers must not hold the shutdown up.
    if (auto done = std::exchange(onStopped_, nullptr)) done();
  });
  asio::post(loop_, [this] { finishIfEmpty(); });
}

}  // namespace eqo::gateway
