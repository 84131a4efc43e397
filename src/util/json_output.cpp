#include "util/json_output.hpp"

namespace eqo {

namespace {

// `<`, `>`, `&`, U+2028 and U+2029 occur only inside strings in dumped
// JSON, so a plain substitution on the text is exact.
std::string escapeForHTML(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size() + 16);
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string toJSONText(const Json& value) {
  return escapeForHTML(value.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

std::string toJSONLine(const nlohmann::json& value) {
  return escapeForHTML(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

std::string toJSONLine(const Json& value) {
  return escapeForHTML(value.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
}

std::string toCompactJSON(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeJSON(std::ostream& out, const Json& value) {
  out << toJSONText(value);
  out.flush();
}

}  // namespace eqo
