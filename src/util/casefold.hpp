#pragma once

#include <string>
#include <string_view>

namespace eqo {

// Compares two UTF-8 texts ignoring letter case (simple case folding for the
// Latin, Greek and Cyrillic alphabets; other characters must match exactly).
bool equalFold(std::string_view a, std::string_view b);

// `text` with every letter of those alphabets in lower case; bytes that are
// not valid UTF-8 are kept as they are.
std::string lowerCase(std::string_view text);

}  // namespace eqo
