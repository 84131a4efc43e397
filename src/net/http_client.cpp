/*
 * Scans the headers in order and copies out the first match; the size check keeps "Content" from
 * matching "Content-Type".
 */
#include "net/http_client.hpp"

#include <strings.h>

namespace eqo::net {

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace eqo::net
