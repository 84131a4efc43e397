#pragma once

#include <string>
#include <string_view>

namespace eqo {

// `text` as one word of a POSIX shell: in single quotes, each embedded quote
// written as '\''. Nothing inside is expanded.
std::string shellQuote(std::string_view text);

}  // namespace eqo
