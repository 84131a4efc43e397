#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eqo::transfer {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The most a far side may send of each kind of output. A bundle of a
// thousand logins takes a few MB; JSON answers are far smaller still.
inline constexpr std::size_t kBundleLimit = 64 * kMiB;
inline constexpr std::size_t kAnswerLimit = 16 * kMiB;
// Messages, reports and short values (a token, a list of names).
inline constexpr std::size_t kChatterLimit = 1 * kMiB;

// "<who> sent more than <limit> MiB: not <what>".
std::string sentTooMuch(std::string_view who, std::size_t limit, std::string_view what);

}  // namespace eqo::transfer
