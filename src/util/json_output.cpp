#include "util/json_output.hpp"

namespace eqo {

std::string toJSONText(const Json& value) {
  std::string dumped = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size() + 16);
  // These characters occur only inside strings in dumped JSON, so a plain
  // substitution on the text is exact.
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
  out += '\n';
  return out;
}

void writeJSON(std::ostream& out, const Json& value) {
  out << toJSONText(value);
  out.flush();
}

}  // namespace eqo
