/*
 * Splits the first from: part off a search text with one regular expression, then joins and tidies
 * what surrounds it.
 */
#include "find/query.hpp"

#include <re2/re2.h>

#include "contacts/contact.hpp"
#include "util/trim.hpp"

namespace eqo::find {

SplitQuery splitFrom(std::string_view text) {
  static const RE2 kFrom(R"re((?i)(\bfrom:("([^"]+)"|(\S+))))re");
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole, quoted, bare;
  if (!RE2::PartialMatch(input, kFrom, &whole, nullptr, &quoted, &bare)) {
    return {std::string(trimSpace(text)), ""};
  }
  // The match points into the input, so subtracting pointers gives its position. The added blank
  // keeps the neighbouring words apart, and collapsing removes any surplus.
  std::string rest(text.substr(0, whole.data() - text.data()));
  rest += ' ';
  rest += text.substr(whole.data() + whole.size() - text.data());
  // A group that took no part in the match has a null data pointer, which tells the quoted form
  // from the bare one.
  std::string person = quoted.data() != nullptr ? std::string(quoted) : std::string(bare);
  return {contacts::collapseSpace(rest), std::move(person)};
}

}  // namespace eqo::find
