#pragma once

#include <initializer_list>
#include <string>

#include "util/json_output.hpp"

namespace eqo {

// The value at a path of object keys, or null when any step is missing or
// not an object.
const Json& jsonAt(const Json& value, std::initializer_list<const char*> path);
// The text at a path; empty when it is missing or not text.
std::string textAt(const Json& value, std::initializer_list<const char*> path);
// The list at a path; empty when it is missing or not a list.
const Json& listAt(const Json& value, std::initializer_list<const char*> path);

}  // namespace eqo
