#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eqo {

// Reads `text` as one double-quoted string with backslash escapes (\n, \t,
// \\, \", \xHH, \ooo, \uHHHH, \UHHHHHHHH, …), the form quote() writes. The
// quotes must enclose the whole text; nullopt for anything else.
std::optional<std::string> unquote(std::string_view text);

}  // namespace eqo
