/*
 * Splits listen addresses into host and port and decides which of them the gateway may listen on.
 * The checks read the host as an IPv4 literal, then as an IPv6 one, and judge an IPv6 address that
 * maps an IPv4 address by the IPv4 rules. checkLoopbackAddr accepts localhost and loopback
 * literals, while checkApiAddr also takes private literals but no names.
 */
#include "gateway/address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>

#include "util/quote.hpp"

namespace eqo::gateway {
namespace {

std::optional<std::array<std::uint8_t, 4>> parseV4(const std::string& host) {
  std::array<std::uint8_t, 4> bytes{};
  // inet_pton wants all four decimal parts, so the short form 127.1 is not an address here.
  if (::inet_pton(AF_INET, host.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::optional<std::array<std::uint8_t, 16>> parseV6(const std::string& host) {
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

bool isV6Loopback(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 15; ++i) {
    if (b[i] != 0) return false;
  }
  return b[15] == 1;
}

// ::ffff:a.b.c.d reads as the IPv4 address it maps.
std::optional<std::array<std::uint8_t, 4>> mappedV4(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  if (b[10] != 0xff || b[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

bool isPrivateV4(const std::array<std::uint8_t, 4>& b) {
  // The mask keeps the top four bits of the second byte: 172.31 gives 16 and matches, 172.32 gives
  // 32 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
  // The last colon divides host and port. [::1]:80 gives ::1 and 80, while ::1:80 leaves a host
  // with colons but no brackets and is refused.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return failf("address {}: missing port in address", address);
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return failf("address {}: missing ']' in address", address);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return failf("address {}: too many colons in address", address);
  }
  return HostPort{std::string(host), std::string(port)};
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  if (auto v4 = parseV4(text)) return (*v4)[0] == 127;
  if (auto v6 = parseV6(text)) {
    if (auto mapped = mappedV4(*v6)) return (*mapped)[0] == 127;
    return isV6Loopback(*v6);
  }
  return false;
}

bool isPrivateOrLoopbackIp(std::string_view host) {
  std::string text(host);
  if (auto v4 = parseV4(text)) return (*v4)[0] == 127 || isPrivateV4(*v4);
  if (auto v6 = parseV6(text)) {
    if (auto mapped = mappedV4(*v6)) return (*mapped)[0] == 127 || isPrivateV4(*mapped);
    // Clearing the lowest bit lets a first byte of fc or fd match, which is the whole of fc00::/7.
    return isV6Loopback(*v6) || ((*v6)[0] & 0xfe) == 0xfc;
  }
  return false;
}

Result<> checkLoopbackAddr(std::string_view address) {
  auto split = splitHostPort(address);
  if (!split || !isLoopbackHost(split->host)) {
    return failf("serve: refusing to listen on {}: loopback only", quote(address));
  }
  return {};
}

Result<> checkApiAddr(std::string_view address) {
  auto split = splitHostPort(address);
  if (!split) return failf("serve: bad --api-addr {}", quote(address));
  if (!isPrivateOrLoopbackIp(split->host)) {
    return failf(
        "serve: refusing API on {}: use a private address (WireGuard or LAN IP), never a public "
        "or wildcard one",
        quote(address));
  }
  return {};
}

}  // namespace eqo::gateway
