/*
 * Parses addresses and CIDR ranges and decides whether an address may be fetched from. Both
 * families share one 16-byte form, so a single prefix comparison serves them alike. A policy check
 * goes through the operator's ranges first and the built-in closed ranges second, so an opened
 * range wins over a closed one that overlaps it. An address in neither list is accepted.
 */
#include "gateway/ip_range.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "util/quote.hpp"

namespace eqo::gateway {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

IpAddress mapped(const std::uint8_t* v4) {
  IpAddress address;
  std::memcpy(address.bytes.data(), kMappedPrefix.data(), kMappedPrefix.size());
  std::memcpy(address.bytes.data() + 12, v4, 4);
  return address;
}

// The ranges no attachment is fetched from unless opened.
const std::vector<IpRange>& closedRanges() {
  static const std::vector<IpRange> ranges = [] {
    std::vector<IpRange> out;
    for (const char* text :
         {"0.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "10.0.0.0/8", "172.16.0.0/12",
          "192.168.0.0/16", "100.64.0.0/10", "224.0.0.0/4", "255.255.255.255/32", "::/128",
          "::1/128", "fe80::/10", "fc00::/7", "ff00::/8"}) {
      // Each literal above must be a valid range, as the result is dereferenced without a look at
      // its error.
      out.push_back(*parseIpRange(text));
    }
    return out;
  }();
  return ranges;
}

}  // namespace

bool IpAddress::isV4() const {
  return std::memcmp(bytes.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (isV4()) {
    ::inet_ntop(AF_INET, bytes.data() + 12, buffer, sizeof buffer);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  }
  return buffer;
}

std::optional<IpAddress> addressOf(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    // The socket address holds these four bytes in network order, so they are copied as they
    // stand.
    return mapped(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr));
  }
  if (address.sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    IpAddress out;
    std::memcpy(out.bytes.data(), &v6.sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<IpAddress> parseIp(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  std::uint8_t v4[4];
  if (::inet_pton(AF_INET, copy.c_str(), v4) == 1) return mapped(v4);
  IpAddress out;
  if (::inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

bool IpRange::contains(const IpAddress& address) const {
  int whole = prefix / 8;
  if (std::memcmp(base.bytes.data(), address.bytes.data(), static_cast<std::size_t>(whole)) != 0) {
    return false;
  }
  int rest = prefix % 8;
  // Also ends the /128 case, where whole is 16 and bytes[16] would lie past the array.
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (base.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

Result<IpRange> parseIpRange(std::string_view text) {
  auto bad = [&] { return failf("bad range {}", quote(text)); };
  std::size_t slash = text.find('/');
  auto base = parseIp(text.substr(0, slash));
  if (!base) return bad();
  int bits = base->isV4() ? 32 : 128;
  int prefix = bits;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // from_chars accepts a minus sign and stops at the first non-digit, hence the checks for a
    // negative value and for leftover text as in "8x".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 ||
        prefix > bits) {
      return bad();
    }
  }
  IpRange range{*base, prefix + (128 - bits)};
  // The base is the range's first address, whatever the text gave.
  for (int bit = range.prefix; bit < 128; ++bit) {
    range.base.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
  return range;
}

Result<> FetchPolicy::check(const IpAddress& address) const {
  for (const auto& range : allowed_) {
    if (range.contains(address)) return {};
  }
  for (const auto& range : closedRanges()) {
    if (range.contains(address)) {
      return failf(
          "url refused: {} is a loopback, link-local, private, multicast or unspecified address "
          "(eqo serve --api-fetch-allow opens a range)",
          address.text());
    }
  }
  return {};
}

Result<> FetchPolicy::check(const sockaddr& address) const {
  auto ip = addressOf(address);
  if (!ip) return failf("url refused: not an IP address");
  return check(*ip);
}

}  // namespace eqo::gateway
