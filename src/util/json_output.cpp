#include "util/json_output.hpp"

#include <algorithm>

namespace eqo {

namespace {

// `<`, `>`, `&`, U+2028 and U+2029 occur only inside strings in dumped
// JSON, so a plain substitution on the text is exact.
bool needsEscape(char c) {
  return c == '<' || c == '>' || c == '&' || c == '\xE2';
}

// Copies the text between the characters that need escaping in runs, and
// hands a document without any on as it is.
std::string escapeForHTML(std::string dumped) {
  auto next = [&](std::size_t from) {
    auto it =
        std::find_if(dumped.begin() + static_cast<std::ptrdiff_t>(from), dumped.end(), needsEscape);
    return static_cast<std::size_t>(it - dumped.begin());
  };
  std::size_t i = next(0);
  if (i == dumped.size()) return dumped;
  std::string out;
  out.reserve(dumped.size() + 16);
  std::size_t copied = 0;
  for (; i < dumped.size(); i = next(i)) {
    out.append(dumped, copied, i - copied);
    char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
    copied = ++i;
  }
  out.append(dumped, copied);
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
