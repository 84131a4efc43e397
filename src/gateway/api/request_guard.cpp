/*
 * Decides from the Host, Origin and Authorization values whether a request may go on.
 * checkHostAndOrigin brings host names to lower case and fills in default ports before it
 * compares; bearerMatches compares the whole header value with the expected one.
 */
#include "gateway/api/request_guard.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "crypto/digest.hpp"
#include "gateway/address.hpp"
#include "util/casefold.hpp"

namespace eqo::gateway::api {
namespace {

// Host and port of a Host header value; the port is empty when absent.
HostPort hostPort(std::string_view value) {
  if (auto split = splitHostPort(value)) return *split;
  std::string host(value);
  // A bracketed IPv6 host without a port, such as "[::1]", loses its brackets so that make_address
  // can parse it.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{host, ""};
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

Result<> checkHostAndOrigin(std::string_view host, const std::optional<std::string>& origin,
                            bool tokenRequired) {
  HostPort requested = hostPort(host);
  std::string requestedHost = lowerCase(requested.host);
  if (!tokenRequired && requestedHost != "localhost" && !isIpLiteral(requestedHost)) {
    return failf("bad host");
  }
  if (!origin) return {};
  std::string_view rest = *origin;
  std::size_t scheme = rest.find("://");
  // An origin without a scheme, such as the literal "null" browsers send, is refused here.
  if (scheme == std::string_view::npos) return failf("bad origin");
  std::string schemeName = lowerCase(rest.substr(0, scheme));
  rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  HostPort from = hostPort(rest);
  std::string fromPort = from.port;
  if (fromPort.empty()) fromPort = schemeName == "https" ? "443" : schemeName == "http" ? "80" : "";
  std::string hostPortNumber = requested.port.empty() ? "80" : requested.port;
  if (lowerCase(from.host) != requestedHost || fromPort != hostPortNumber)
    return failf("bad origin");
  return {};
}

bool bearerMatches(std::string_view authorization, std::string_view token) {
  std::string expected = "Bearer " + std::string(token);
  // Both sides have equal length when they reach the constant-time comparison.
  if (authorization.size() != expected.size()) return false;
  return crypto::constantTimeEquals(authorization, expected);
}

}  // namespace eqo::gateway::api
