/*
 * Splits a handle at its first colon, then tests each side byte by byte against its own character
 * set.
 */
#include "util/handle_grammar.hpp"

namespace eqo {
namespace {

bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool isValidHandle(std::string_view text) {
  auto colon = text.find(':');
  // A second colon lands in the label and fails there, so "a:b:c" is rejected.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) return false;
  for (char c : text.substr(0, colon)) {
    if (c < 'a' || c > 'z') return false;
  }
  for (char c : text.substr(colon + 1)) {
    if (!isLabelChar(c)) return false;
  }
  return true;
}

}  // namespace eqo
