#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eqo::find {

// `text` on one line for a column `width` characters wide: white space
// runs collapsed to one blank, and when longer, cut to width - 1
// characters and "…".
std::string oneLine(std::string_view text, std::size_t width);

}  // namespace eqo::find
