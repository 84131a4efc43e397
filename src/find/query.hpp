#pragma once

#include <string>
#include <string_view>

namespace eqo::find {

// A search text with its `from:` part taken out.
struct SplitQuery {
  std::string query;   // the rest, white space collapsed and trimmed
  std::string person;  // the quoted text or bare word after from:, if any
};

// Takes the first from:"Full Name" or from:word (any letter case) out of
// `text`.
SplitQuery splitFrom(std::string_view text);

}  // namespace eqo::find
