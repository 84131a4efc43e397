#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::gateway {

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port" and "[v6]:port"; the port must be present (it may be
// empty text, as in "host:").
Result<HostPort> splitHostPort(std::string_view address);

// `localhost`, or an IPv4 or IPv6 literal in a loopback range. Other names
// are never resolved.
bool isLoopbackHost(std::string_view host);

// An IP literal that is loopback or private (10/8, 172.16/12, 192.168/16,
// fc00::/7) and not unspecified. Names, `localhost` included, are not.
bool isPrivateOrLoopbackIp(std::string_view host);

// The loopback listener's address rule.
Result<> checkLoopbackAddr(std::string_view address);

// The group API's address rule.
Result<> checkApiAddr(std::string_view address);

}  // namespace eqo::gateway
