#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared without regard to case.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

// One part of a multipart/form-data body: a text field, or a file that the
// client streams from disk while the request is sent (never read whole).
struct FormPart {
  std::string name;
  std::string value;        // the field's text (text fields)
  std::string filePath;     // a file part when not empty
  std::string fileName;     // the file name announced for a file part
  std::string contentType;  // the part's Content-Type; none when empty
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent in this order
  std::optional<std::string> body;  // no body when empty optional
  // When not empty, the body is this multipart/form-data form instead of
  // `body`; the client sets the Content-Type with its boundary.
  std::vector<FormPart> form;
  bool followRedirects = true;
  // Never through a proxy from the environment: for eqo's own loopback
  // endpoints, which a proxy cannot reach or must not see.
  bool direct = false;
  // When set, the response body is handed to this sink piece by piece
  // instead of being collected in Response::body; returning false aborts.
  std::function<bool(std::string_view)> bodySink;
};

struct Response {
  int status = 0;
  int httpMajor = 1;
  int httpMinor = 1;
  Headers headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

// Every outgoing HTTP request of the program goes through this interface.
// The context bounds the whole exchange: its deadline is the request's time
// limit and cancelling it stops a transfer at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<Response> send(const ContextPtr& context, const Request& request) = 0;
};

}  // namespace eqo::net
