#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace eqo::gateway {

// How deeply a client's JSON may nest arrays and objects. Copying, printing
// and destroying a parsed value recurse once per level, so a document nested
// tens of thousands deep would overflow the stack; nothing a client sends
// needs more than a few levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether `text` opens more than `maxDepth` arrays or objects inside each
// other (brackets inside strings do not count). One pass, no allocation.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth);

// Parses a client's JSON; a discarded value (`is_discarded()`) when it does
// not parse or nests deeper than `maxDepth`, checked before anything is built.
template <typename JsonValue = nlohmann::json>
JsonValue parseClientJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  if (nestsDeeperThan(text, maxDepth)) return JsonValue(JsonValue::value_t::discarded);
  return JsonValue::parse(text, nullptr, false);
}

}  // namespace eqo::gateway
