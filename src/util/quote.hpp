#pragma once

#include <string>
#include <string_view>

namespace eqo {

// Double-quotes `text` with backslash escapes, the way messages show values
// (`"a\tb"`, `"\x00"`); printable UTF-8 is kept as it is.
std::string quote(std::string_view text);

}  // namespace eqo
