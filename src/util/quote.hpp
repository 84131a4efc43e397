#pragma once

#include <string>
#include <string_view>

namespace eqo {

// Double-quotes `text` with backslash escapes, the way messages show values
// (`"a\tb"`, `"\x00"`); printable UTF-8 is kept as it is.
std::string quote(std::string_view text);

// Text from outside (a provider's answer, a redirect, a tool's output) as it
// may be printed: on one line, each line break with the blanks around it
// turned into one blank (none at either end), every other control character
// escaped ("\x1b", "\t", "\u009b") so that it cannot drive the terminal.
// Printable UTF-8 is kept as it is.
std::string singleLine(std::string_view text);

}  // namespace eqo
