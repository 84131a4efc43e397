#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::gateway {

// The parts of a subscriber's URL that a delivery needs.
struct SubscriberUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  std::string port;    // the scheme's default when the URL names none
  std::string target;  // path and query; "/" when empty
};

// Accepts only http or https URLs whose host is a loopback host.
Result<SubscriberUrl> parseSubscriberUrl(std::string_view url);

}  // namespace eqo::gateway
