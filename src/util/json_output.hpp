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

// One compact line of JSON with the same escapes and a final newline, for
// newline-delimited event streams. Accepts either JSON flavour: objects of
// the plain one keep their keys in ascending byte order.
std::string toJSONLine(const nlohmann::json& value);
std::string toJSONLine(const Json& value);

// Compact JSON as the bytes of an HTTP body: no escapes beyond JSON's own,
// invalid UTF-8 replaced, no final newline.
std::string toCompactJSON(const Json& value);

}  // namespace eqo
