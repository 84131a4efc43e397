#include "gateway/subscriber_url.hpp"

#include "gateway/address.hpp"

namespace eqo::gateway {

Result<SubscriberUrl> parseSubscriberUrl(std::string_view url) {
  auto bad = [] { return failf("url must be a loopback http(s) URL"); };
  // Deliveries put the path on their request line: a blank or a line break
  // there would let the subscriber write headers of its own.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return bad();
  }
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return bad();
  SubscriberUrl parsed;
  parsed.scheme = std::string(url.substr(0, sep));
  if (parsed.scheme != "http" && parsed.scheme != "https") return bad();
  std::string_view rest = url.substr(sep + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return bad();
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return bad();
  }
  if (!isLoopbackHost(host)) return bad();
  parsed.host = std::string(host);
  parsed.port = port.empty() ? (parsed.scheme == "https" ? "443" : "80") : std::string(port);
  std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
  if (std::size_t hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  parsed.target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return parsed;
}

}  // namespace eqo::gateway
