/*
 * Looks up values in nested JSON without throwing on a missing step; the text and list lookups go
 * through jsonAt and then check the type of what it found.
 */
#include "util/json_fields.hpp"

namespace eqo {

const Json& jsonAt(const Json& value, std::initializer_list<const char*> path) {
  // Static, so a reference to it outlives the call. A reference to a found value lasts only as
  // long as the caller's document.
  static const Json kNull;
  const Json* current = &value;
  for (const char* key : path) {
    if (!current->is_object()) return kNull;
    auto it = current->find(key);
    if (it == current->end()) return kNull;
    current = &*it;
  }
  return *current;
}

std::string textAt(const Json& value, std::initializer_list<const char*> path) {
  const Json& found = jsonAt(value, path);
  return found.is_string() ? found.get<std::string>() : "";
}

const Json& listAt(const Json& value, std::initializer_list<const char*> path) {
  static const Json kEmpty = Json::array();
  const Json& found = jsonAt(value, path);
  return found.is_array() ? found : kEmpty;
}

}  // namespace eqo
