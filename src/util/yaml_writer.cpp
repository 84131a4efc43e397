#include "util/yaml_writer.hpp"

#include <optional>
#include <string_view>

#include <re2/re2.h>

#include <fmt/format.h>

namespace eqo {
namespace {

constexpr int kIndent = 4;
// YAML limits an implicit key to 1,024 characters; longer keys (quotes and
// escapes counted, with room to spare) are written as explicit keys.
constexpr std::size_t kMaxImplicitKeyBytes = 1000;

bool looksLikeOtherType(const std::string& text) {
  static const RE2 kSpecial(
      R"((?i)(~|null|true|false|yes|no|on|off|y|n|[-+]?(\.inf|\.nan)|[-+]?[0-9][0-9_]*(\.[0-9_]*)?([eE][-+]?[0-9]+)?|[-+]?\.[0-9]+([eE][-+]?[0-9]+)?|0x[0-9a-f_]+|0o[0-7_]+|0b[01_]+|[0-9]+(:[0-5]?[0-9])+(\.[0-9_]*)?))");
  return RE2::FullMatch(text, kSpecial);
}

// The code point of the UTF-8 sequence at `text[at]`, moving `at` past it;
// nullopt for bytes that are not UTF-8 (overlong forms and surrogates too).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return std::nullopt;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  at += length;
  return code;
}

// Characters that a reader does not give back as themselves when written
// raw: controls, YAML's line separators (NEL, LS, PS), the byte-order mark
// and the non-characters YAML does not print.
bool mustEscape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
         c == 0xFFFE || c == 0xFFFF;
}

Result<> checkUTF8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!nextCodePoint(text, at)) return fail(Error("text that is not UTF-8 cannot be written"));
  }
  return {};
}

bool hasEscapedCharacter(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (mustEscape(*nextCodePoint(text, at))) return true;
  }
  return false;
}

bool needsQuotes(const std::string& text) {
  if (text.empty() || looksLikeOtherType(text)) return true;
  if (text.front() == ' ' || text.back() == ' ') return true;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) {
    return true;
  }
  if (text.starts_with("...")) return true;  // a document end marker at a line's start
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) return true;
    if (c == '#' && i > 0 && text[i - 1] == ' ') return true;
  }
  return hasEscapedCharacter(text);
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += c <= 0xFF ? fmt::format("\\x{:02x}", static_cast<unsigned>(c))
                       : fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  }
}

// `text` is UTF-8 (checked by the caller).
std::string doubleQuoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    char32_t c = *nextCodePoint(text, at);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (mustEscape(c)) {
      appendEscaped(out, c);
    } else {
      out.append(text, start, at - start);
    }
  }
  return out + "\"";
}

Result<std::string> scalarText(const YAML::Node& node) {
  if (node.IsNull()) return std::string("null");
  if (!node.IsScalar()) return fail(Error("a mapping key that is not a scalar cannot be written"));
  const std::string& text = node.Scalar();
  EQO_CHECK(checkUTF8(text));
  if (node.Tag() == "!" || needsQuotes(text)) {
    // A plain scalar read back as a number or boolean stays plain so that
    // its type survives the round trip.
    if (node.Tag() == "?" && !text.empty() && looksLikeOtherType(text)) return text;
    return doubleQuoted(text);
  }
  return text;
}

bool isEmptyCollection(const YAML::Node& node) {
  return (node.IsMap() || node.IsSequence()) && node.size() == 0;
}

Result<> emitNode(std::string& out, const YAML::Node& node, int level);

Result<> emitValueAfterIndicator(std::string& out, const YAML::Node& value, int level) {
  if ((value.IsMap() || value.IsSequence()) && value.size() > 0) {
    out += "\n";
    return emitNode(out, value, level + 1);
  }
  if (isEmptyCollection(value)) {
    out += value.IsMap() ? " {}\n" : " []\n";
  } else {
    out += " " + EQO_TRY(scalarText(value)) + "\n";
  }
  return {};
}

Result<> emitKey(std::string& out, const std::string& pad, const YAML::Node& key) {
  std::string text = EQO_TRY(scalarText(key));
  if (text.size() > kMaxImplicitKeyBytes) {
    out += pad + "? " + text + "\n" + pad + ":";
  } else {
    out += pad + text + ":";
  }
  return {};
}

Result<> emitNode(std::string& out, const YAML::Node& node, int level) {
  std::string pad(static_cast<std::size_t>(level * kIndent), ' ');
  if (node.IsMap()) {
    for (const auto& entry : node) {
      EQO_CHECK(emitKey(out, pad, entry.first));
      EQO_CHECK(emitValueAfterIndicator(out, entry.second, level));
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) {
      out += pad + "-";
      EQO_CHECK(emitValueAfterIndicator(out, item, level));
    }
  } else {
    out += pad + EQO_TRY(scalarText(node)) + "\n";
  }
  return {};
}

}  // namespace

Result<std::string> emitYAML(const YAML::Node& root) {
  if (!root.IsDefined() || root.IsNull()) return std::string("{}\n");
  if (isEmptyCollection(root)) return std::string(root.IsMap() ? "{}\n" : "[]\n");
  std::string out;
  EQO_CHECK(emitNode(out, root, 0));
  return out;
}

}  // namespace eqo
