#pragma once

#include <string_view>

namespace eqo {

// `text` without leading and trailing white space (space, tab, newline,
// carriage return, vertical tab, form feed).
std::string_view trimSpace(std::string_view text);

}  // namespace eqo
