#pragma once

#include <string>

namespace eqo {

// Appends the UTF-8 encoding of the code point `rune` (at most 0x10FFFF).
void appendUtf8(std::string& out, char32_t rune);

}  // namespace eqo
