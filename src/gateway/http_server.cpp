#include "gateway/http_server.hpp"

#include <sys/resource.h>

#include <algorithm>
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

namespace {

constexpr std::size_t kBodyPiece = 64 * 1024;
// Chunked bodies take budget in steps of this size as they grow.
constexpr std::size_t kBudgetStep = 1024 * 1024;
// A kept-alive connection is closed this much later than the idle time it
// advertises, so that a client that honours `Keep-Alive: timeout=` never
// reuses a connection the server is closing.
constexpr auto kKeepAliveGrace = std::chrono::seconds(1);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Descriptors left for everything else: syncers, their logs, deliveries.
constexpr std::size_t kDescriptorReserve = 64;

std::size_t connectionCap(std::size_t configured) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return configured;
  }
  auto soft = static_cast<std::size_t>(limit.rlim_cur);
  std::size_t room = soft > 2 * kDescriptorReserve ? soft - kDescriptorReserve : soft / 2;
  return std::max<std::size_t>(1, std::min(configured, room));
}

// A request the parser refused (as opposed to a connection that ended or
// timed out): it deserves an answer.
bool isMalformed(const beast::error_code& ec) {
  static const auto& httpErrors = http::make_error_code(http::error::end_of_stream).category();
  return ec.category() == httpErrors && ec != http::error::end_of_stream &&
         ec != http::error::partial_message && ec != http::error::need_buffer;
}

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer& server, std::uint64_t id)
      : stream_(std::move(socket)), server_(server), id_(id) {}

  ~Session() {
    releaseBudget();
    server_.forget(id_);
  }

  void start() { readHeader(); }

  // Called at shutdown: an idle connection closes now, a busy one after its
  // answer.
  void stop() {
    closing_ = true;
    if (!busy_) close();
  }

  void close() {
    idle_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Waiting for a request (the first, or the next on a kept-alive
  // connection), and since when.
  bool idle() const { return idle_; }
  std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }
  // Whether a request was answered on it: a client that speaks, such as a
  // syncer posting its events on a kept-alive connection.
  bool served() const { return served_ > 0; }

 private:
  enum class Stored { Ok, OverBudget, DiskFailed };

  void readHeader() {
    busy_ = false;
    if (closing_) return close();
    idle_ = true;
    idleSince_ = std::chrono::steady_clock::now();
    parser_.emplace();
    parser_->header_limit(server_.limits_.headerLimit);
    // The route's limit applies once the header tells the route. (Not
    // boost::none: Beast 1.74 compares the length with it as if it were 0.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    auto wait = server_.limits_.headerTimeout;
    if (served_ > 0) wait += kKeepAliveGrace;
    stream_.expires_after(wait);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    idle_ = false;
    if (ec) return onHeaderError(ec);
    busy_ = true;
    const auto& header = parser_->get();
    head_ = header.method() == http::verb::head;
    auto target = header.target();
    incoming_.path = std::string(targetPath(std::string_view(target.data(), target.size())));
    route_ = server_.router_.find(incoming_.path);
    auto length = parser_->content_length();
    bool hasBody = parser_->chunked() || length.value_or(0) > 0;
    if (route_ != nullptr && route_->admit) {
      if (auto refusal = route_->admit(header.base())) {
        // Refused on its header: the body is never read.
        keepAlive_ = !hasBody && parser_->keep_alive();
        return answer(std::move(*refusal));
      }
    }
    std::size_t limit = route_ ? route_->bodyLimit : Router::kDefaultBodyLimit;
    if (length && *length > limit) return onBody(http::error::body_limit);
    spoolAbove_ = route_ ? route_->spoolAbove : 0;
    if (length) {
      Stored admitted = admitBody(*length);
      if (admitted != Stored::Ok) return refuseBody(admitted);
    }
    parser_->body_limit(limit);
    stream_.expires_after(server_.limits_.bodyTimeout);
    // curl waits a second for this before sending a larger body.
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->close();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void onHeaderError(beast::error_code ec) {
    if (ec == http::error::header_limit) {
      return answerAndClose(http::status::request_header_fields_too_large,
                            "request header fields too large");
    }
    if (isMalformed(ec)) return answerAndClose(http::status::bad_request, "bad request");
    close();
  }

  // Whether a body of the declared length may be read: one that goes to
  // disk costs no memory; one held in memory must fit the shared budget.
  Stored admitBody(std::uint64_t length) {
    if (spoolAbove_ > 0 && length > spoolAbove_) {
      auto spool = SpooledBody::create();
      if (!spool) return Stored::DiskFailed;
      spool_ = std::move(*spool);
      return Stored::Ok;
    }
    auto bytes = static_cast<std::size_t>(length);
    if (bytes > BodyBudget::kFreeBody) {
      if (!server_.budget_.reserve(bytes)) return Stored::OverBudget;
      reserved_ = bytes;
    }
    memoryBody_.reserve(bytes);
    return Stored::Ok;
  }

  void readBody() {
    // A request without a body is complete with its header.
    if (parser_->is_done()) return onBody({});
    if (!piece_) {
      piece_ = std::make_unique_for_overwrite<char[]>(kBodyPiece);
      // The stream reads as much as the buffer has room for: without room a
      // large body would come in hundreds of bytes per read.
      buffer_.reserve(kBodyPiece);
    }
    auto& body = parser_->get().body();
    body.data = piece_.get();
    body.size = kBodyPiece;
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onPiece(ec); });
  }

  void onPiece(beast::error_code ec) {
    std::size_t got = kBodyPiece - parser_->get().body().size;
    if (ec == http::error::need_buffer) ec = {};
    if (got > 0) {
      Stored stored = store(std::string_view(piece_.get(), got));
      if (stored != Stored::Ok) return refuseBody(stored);
    }
    if (ec || parser_->is_done()) return onBody(ec);
    readBody();
  }

  Stored store(std::string_view bytes) {
    if (!spool_ && spoolAbove_ > 0 && memoryBody_.size() + bytes.size() > spoolAbove_) {
      auto spool = SpooledBody::create();
      if (!spool || !(*spool)->append(memoryBody_)) return Stored::DiskFailed;
      spool_ = std::move(*spool);
      std::string().swap(memoryBody_);
      releaseBudget();
    }
    if (spool_) return spool_->append(bytes) ? Stored::Ok : Stored::DiskFailed;
    std::size_t needed = memoryBody_.size() + bytes.size();
    if (needed > BodyBudget::kFreeBody && needed > reserved_) {
      std::size_t more = std::max(needed - reserved_, kBudgetStep);
      if (!server_.budget_.reserve(more)) return Stored::OverBudget;
      reserved_ += more;
    }
    memoryBody_.append(bytes);
    return Stored::Ok;
  }

  void onBody(beast::error_code ec) {
    incoming_.bodyTooLarge = false;
    if (ec == http::error::body_limit) {
      incoming_.bodyTooLarge = true;
      keepAlive_ = false;
    } else if (isMalformed(ec)) {
      return answerAndClose(http::status::bad_request, "bad request");
    } else if (ec) {
      return close();
    } else {
      keepAlive_ = parser_->keep_alive();
    }
    auto message = parser_->release();
    HttpRequest request(std::move(message.base()));
    request.body() = std::exchange(memoryBody_, std::string());
    incoming_.request = std::move(request);
    incoming_.spooled = std::exchange(spool_, nullptr);
    dispatch();
  }

  void dispatch() {
    parser_.reset();
    if (piece_) {
      piece_.reset();
      buffer_.shrink_to_fit();  // give back the room made for the body
    }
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

  // Answers without reading (any more of) the body.
  void answer(HttpResponse response) {
    parser_.reset();
    piece_.reset();
    spool_.reset();
    std::string().swap(memoryBody_);
    write(std::move(response));
  }

  void answerAndClose(http::status status, std::string_view message) {
    busy_ = true;
    keepAlive_ = false;
    answer(textResponse(status, message));
  }

  void refuseBody(Stored why) {
    if (why == Stored::OverBudget) {
      return answerAndClose(http::status::service_unavailable,
                            "too many request bodies in flight; try again later");
    }
    answerAndClose(http::status::internal_server_error, "could not store the body");
  }

  // Piece by piece, the write timeout renewed for each: a large file takes
  // as long as the client keeps reading.
  void writeFile(FileResponse response) {
    releaseBudget();
    response_ = HttpResponse{};
    response_.keep_alive(keepAlive_ && !closing_);
    response.keep_alive(response_.keep_alive());
    advertiseKeepAlive(response);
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
    releaseBudget();
    response_ = std::move(response);
    response_.keep_alive(keepAlive_ && !closing_);
    advertiseKeepAlive(response_);
    stream_.expires_after(server_.limits_.writeTimeout);
    serializer_.emplace(response_);
    auto written = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onWritten(ec);
    };
    // The answer to HEAD is the header that GET would get, without its body.
    if (head_) return http::async_write_header(stream_, *serializer_, std::move(written));
    http::async_write(stream_, *serializer_, std::move(written));
  }

  template <class Body>
  void advertiseKeepAlive(http::response<Body>& response) const {
    if (!response.keep_alive()) return;
    auto idle = std::chrono::duration_cast<std::chrono::seconds>(server_.limits_.headerTimeout);
    response.set(http::field::keep_alive,
                 "timeout=" + std::to_string(std::max<std::int64_t>(1, idle.count())));
  }

  void onWritten(beast::error_code ec) {
    serializer_.reset();
    ++served_;
    if (!ec && incoming_.bodyTooLarge) return lingerClose();
    if (ec || !response_.keep_alive()) return close();
    incoming_ = Incoming{};
    head_ = false;
    readHeader();
  }

  void releaseBudget() { server_.budget_.release(std::exchange(reserved_, 0)); }

  // The client may still be sending the body we refused: let it finish
  // (for a short while) so that it reads our answer instead of a reset.
  void lingerClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // drain() does not renew this, so two seconds bound the whole wait, however many reads it
    // takes.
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
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<char[]> piece_;
  std::string memoryBody_;
  std::shared_ptr<SpooledBody> spool_;
  std::size_t spoolAbove_ = 0;
  std::size_t reserved_ = 0;
  Incoming incoming_;
  HttpResponse response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::optional<FileResponse> fileResponse_;
  std::optional<http::response_serializer<http::file_body>> fileSerializer_;
  const Router::Route* route_ = nullptr;
  HttpServer& server_;
  std::uint64_t id_;
  std::chrono::steady_clock::time_point idleSince_;
  std::uint64_t served_ = 0;
  bool keepAlive_ = true;
  bool busy_ = false;
  bool closing_ = false;
  bool idle_ = false;
  bool head_ = false;
};

HttpServer::HttpServer(asio::io_context& loop, const Router& router, ServerLimits limits,
                       BodyBudget* budget)
    : loop_(loop),
      router_(router),
      limits_(limits),
      maxConnections_(connectionCap(limits.maxConnections)),
      budget_(budget != nullptr ? *budget : ownBudget_),
      acceptor_(loop),
      acceptBackoff_(loop) {}

HttpServer::~HttpServer() = default;

// An empty port becomes "0", which lets the system choose one; port() then tells which. Only the
// first resolved address is bound.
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

// Gives 0 when the acceptor has no local address, for example before listen().
std::uint16_t HttpServer::port() const {
  beast::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void HttpServer::start() {
  accept();
}

void HttpServer::accept() {
  acceptor_.async_accept(
      [this](beast::error_code ec, tcp::socket socket) { onAccepted(ec, std::move(socket)); });
}

void HttpServer::onAccepted(const beast::error_code& ec, tcp::socket socket) {
  if (stopping_) return;
  if (!ec) {
    admit(std::move(socket));
    return accept();
  }
  if (ec == asio::error::connection_aborted) return accept();
  // Out of descriptors (EMFILE, ENFILE) or memory: the pending connection
  // stays in the backlog. Free a descriptor if an idle connection holds one
  // and try again after a pause, instead of spinning on the error.
  evictIdlest();
  acceptBackoff_.expires_after(kAcceptBackoff);
  acceptBackoff_.async_wait([this](const beast::error_code& waited) {
    if (waited || stopping_) return;
    accept();
  });
}

void HttpServer::admit(tcp::socket socket) {
  beast::error_code ignored;
  if (sessions_.size() >= maxConnections_ && !evictIdlest()) {
    socket.close(ignored);
    return;
  }
  socket.set_option(tcp::no_delay(true), ignored);
  std::uint64_t id = nextId_++;
  auto session = std::make_shared<Session>(std::move(socket), *this, id);
  sessions_.emplace(id, session);
  session->start();
}

bool HttpServer::evictIdlest() {
  // Connections that never sent a request go first, then kept-alive ones;
  // in each group the one that has waited longest.
  auto before = [](const Session& a, const Session& b) {
    if (a.served() != b.served()) return !a.served();
    return a.idleSince() < b.idleSince();
  };
  std::shared_ptr<Session> idlest;
  for (const auto& [id, weak] : sessions_) {
    auto session = weak.lock();
    if (!session || !session->idle()) continue;
    if (!idlest || before(*session, *idlest)) idlest = std::move(session);
  }
  if (!idlest) return false;
  idlest->close();
  return true;
}

void HttpServer::forget(std::uint64_t id) {
  sessions_.erase(id);
  if (stopping_) {
    // The session is being destroyed: finish on the next turn of the loop.
    asio::post(loop_, [this] { finishIfEmpty(); });
  }
}

// The result holds each locked session, so none is destroyed while the map is being walked; its
// destructor would erase from that map through forget().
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
  // Emptying onStopped_ before the call makes `done` run once, whether the last session or the
  // timer gets there first.
  std::exchange(onStopped_, nullptr)();
}

void HttpServer::shutdown(std::chrono::steady_clock::duration allowance,
                          std::function<void()> done) {
  stopping_ = true;
  onStopped_ = std::move(done);
  beast::error_code ignored;
  acceptor_.close(ignored);
  acceptBackoff_.cancel();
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
