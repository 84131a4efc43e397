#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace eqo {

using Json = nlohmann::ordered_json;

// The JSON text every command prints: two-space indentation, a final
// newline, and `<`, `>`, `&`, U+2028 and U+2029 escaped inside strings so the
// output is safe to embed in HTML. Invalid UTF-8 is replaced, never fatal.
std::string toJSONText(const Json& value);
void writeJSON(std::ostream& out, const Json& value);

}  // namespace eqo
