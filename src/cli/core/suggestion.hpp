#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace eqo::cli {

// The candidate a mistyped `word` most likely meant: the only candidate that
// starts with it, else the nearest one within two edits. Empty when nothing
// is close enough.
std::string closestMatch(std::string_view word, const std::vector<std::string>& candidates);

// " (did you mean "login"?)" for a mistyped word, or the empty text.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace eqo::cli
