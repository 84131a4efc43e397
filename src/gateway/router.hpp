#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "gateway/spooled_body.hpp"

namespace eqo::gateway {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;
using HttpRequestHeader = http::request_header<>;
// A response whose body is read from an open file as it is sent.
using FileResponse = http::response<http::file_body>;
// Sends a FileResponse instead of the Reply; on the event loop, once.
using FileReply = std::function<void(FileResponse)>;

// A request as a handler sees it. A body over the route's limit is cut off
// where the limit lies and `bodyTooLarge` is set; the connection closes after
// the answer. A body the route spools is in `spooled` (and `request.body()`
// is empty).
struct Incoming {
  HttpRequest request;
  std::string path;  // the target without its query
  bool bodyTooLarge = false;
  std::shared_ptr<const SpooledBody> spooled;
  // Answers with a file streamed from disk (then the Reply is not called).
  FileReply replyFile;
};

// Hands the answer back to the connection. Call it exactly once, on the
// event loop; a handler may keep it and answer later.
using Reply = std::function<void(HttpResponse)>;
using Handler = std::function<void(Incoming&, Reply)>;
// Looks at a request's header before its body is read: an answer refuses the
// request, and its body is never read.
using Admit = std::function<std::optional<HttpResponse>(const HttpRequestHeader&)>;

// The routes of one listener: exact paths, and prefixes such as "/wa/".
class Router {
 public:
  static constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

  struct Route {
    std::string pattern;
    bool prefix = false;
    std::size_t bodyLimit = kDefaultBodyLimit;
    Handler handler;
    Admit admit;                 // may be empty: every header is admitted
    std::size_t spoolAbove = 0;  // bodies larger than this go to disk; 0: never
  };

  // Both return the new route, for setting its `admit` and `spoolAbove`.
  Route& exact(std::string path, Handler handler, std::size_t bodyLimit = kDefaultBodyLimit);
  Route& prefix(std::string path, Handler handler, std::size_t bodyLimit = kDefaultBodyLimit);

  // The route for `path`: an exact match first, then the longest prefix;
  // nullptr when none matches.
  const Route* find(std::string_view path) const;

 private:
  std::deque<Route> routes_;  // stable addresses: sessions keep pointers
};

// A plain-text answer: the message and a newline.
HttpResponse textResponse(http::status status, std::string_view message);
// A JSON answer: the document text and a newline.
HttpResponse jsonResponse(http::status status, std::string body);
HttpResponse emptyResponse(http::status status);

// The target without a query or fragment.
std::string_view targetPath(std::string_view target);

}  // namespace eqo::gateway
