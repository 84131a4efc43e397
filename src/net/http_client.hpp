#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// A request body that is read while the request is sent, so that its size
// never decides how much memory the transfer takes.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The length, when known before sending: it goes out as Content-Length;
  // a body of unknown length is sent in chunks.
  virtual std::optional<std::uint64_t> length() const = 0;
  // Fills the front of `buffer`; 0 at the end of the body.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Starts again from the first byte, for a redirect or a repeated
  // request; false when the bytes already sent cannot be read again.
  virtual bool rewind() = 0;
};

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent in this order
  std::optional<std::string> body;  // no body when empty optional
  // When set, the body is read from here as it is sent instead of `body`.
  // Not owned; it must outlive the call to send.
  BodyReader* bodyReader = nullptr;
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
  // When set, called once with the final response's status, version and
  // headers before the first piece of its body (or, without a body, before
  // send returns), so that the caller can choose where the body goes;
  // returning false aborts.
  std::function<bool(const Response&)> onHead;
  // When set, asked about the address of every connection the request
  // opens (each redirect's too) just before it is made; a refusal stops
  // the transfer and is what send returns. This sees the address actually
  // connected to, so a name cannot resolve one way for a check and another
  // way for the connection.
  std::function<Result<>(const sockaddr& address)> checkAddress;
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
