#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace eqo::gateway {

// An IP address as 16 bytes; an IPv4 address is kept IPv4-mapped
// (::ffff:a.b.c.d) so that both families compare alike.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};

  bool isV4() const;
  std::string text() const;
};

// The address of an IPv4 or IPv6 socket address; none for other families.
std::optional<IpAddress> addressOf(const sockaddr& address);
std::optional<IpAddress> parseIp(std::string_view text);

// A CIDR range such as 10.0.0.0/8 or fe80::/10 (a bare address is its own
// range).
struct IpRange {
  IpAddress base;
  int prefix = 128;  // counted over the 16 bytes

  bool contains(const IpAddress& address) const;
};

// The error reads "bad range %q".
Result<IpRange> parseIpRange(std::string_view text);

// Where URL attachments may be fetched from: any public address, and the
// non-public ranges the operator opened.
class FetchPolicy {
 public:
  FetchPolicy() = default;
  explicit FetchPolicy(std::vector<IpRange> allowed) : allowed_(std::move(allowed)) {}

  // Refuses loopback, link-local, private, shared (100.64/10), unspecified
  // and multicast addresses unless an allowed range holds them.
  Result<> check(const IpAddress& address) const;
  Result<> check(const sockaddr& address) const;

 private:
  std::vector<IpRange> allowed_;
};

}  // namespace eqo::gateway
