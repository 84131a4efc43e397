#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/casefold.hpp"
#include "util/error.hpp"

namespace eqo {

// Reading optional members of a JSON object (nlohmann::json or
// ordered_json): a member that is absent or null counts as not set.

// The member as T, nullopt when not set; an error "<key>: wrong type" when
// it holds a value that is not a T.
template <typename T, typename JsonValue>
Result<std::optional<T>> optionalMember(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const nlohmann::json::exception&) {
    return failf("{}: wrong type", key);
  }
}

// The member as T, `fallback` when not set; a value that is not a T throws
// nlohmann's type_error, for parsers that catch JSON exceptions as a whole.
template <typename T, typename JsonValue>
T memberOr(const JsonValue& object, const char* key, T fallback = T{}) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->template get<T>();
}

// The member whose key equals `name` in any letter case, an exact match
// first; nullptr when there is none or `object` is not an object.
template <typename JsonValue>
const JsonValue* memberIgnoringCase(const JsonValue& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(name); exact != object.end()) return &*exact;
  for (const auto& [key, value] : object.items()) {
    if (equalFold(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace eqo
