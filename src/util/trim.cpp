/*
 * Trims by narrowing a view, so nothing is copied and the result points into the caller's text,
 * which must outlive it.
 */
#include "util/trim.hpp"

namespace eqo {
namespace {

bool isTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isTrimmedSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmedSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace eqo
