/*
 * Recases a header name in one pass, ASCII letters only: "x-API-key" becomes "X-Api-Key".
 */
#include "net/headers.hpp"

namespace eqo::net {

std::string canonicalHeaderName(std::string name) {
  bool upperNext = true;
  for (char& c : name) {
    if (upperNext && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upperNext && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upperNext = c == '-';
  }
  return name;
}

}  // namespace eqo::net
