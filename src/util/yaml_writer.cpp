#include "util/yaml_writer.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

namespace eqo {
namespace {

constexpr int kIndent = 4;

bool looksLikeOtherType(const std::string& text) {
  static const RE2 kSpecial(
      R"((?i)(~|null|true|false|yes|no|on|off|y|n|[-+]?(\.inf|\.nan)|[-+]?[0-9][0-9_]*(\.[0-9_]*)?([eE][-+]?[0-9]+)?|[-+]?\.[0-9]+([eE][-+]?[0-9]+)?|0x[0-9a-f_]+|0o[0-7_]+|0b[01_]+|[0-9]+(:[0-5]?[0-9])+(\.[0-9_]*)?))");
  return RE2::FullMatch(text, kSpecial);
}

bool needsQuotes(const std::string& text) {
  if (text.empty() || looksLikeOtherType(text)) return true;
  if (text.front() == ' ' || text.back() == ' ') return true;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) {
    return true;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) return true;
    if (c == '#' && i > 0 && text[i - 1] == ' ') return true;
  }
  return false;
}

std::string doubleQuoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string scalarText(const YAML::Node& node) {
  if (node.IsNull()) return "null";
  const std::string& text = node.Scalar();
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

void emitNode(std::string& out, const YAML::Node& node, int level);

void emitValueAfterIndicator(std::string& out, const YAML::Node& value, int level) {
  if (value.IsMap() && value.size() > 0) {
    out += "\n";
    emitNode(out, value, level + 1);
  } else if (value.IsSequence() && value.size() > 0) {
    out += "\n";
    emitNode(out, value, level + 1);
  } else if (isEmptyCollection(value)) {
    out += value.IsMap() ? " {}\n" : " []\n";
  } else {
    out += " " + scalarText(value) + "\n";
  }
}

void emitNode(std::string& out, const YAML::Node& node, int level) {
  std::string pad(static_cast<std::size_t>(level * kIndent), ' ');
  if (node.IsMap()) {
    for (const auto& entry : node) {
      out += pad + scalarText(entry.first) + ":";
      emitValueAfterIndicator(out, entry.second, level);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) {
      out += pad + "-";
      emitValueAfterIndicator(out, item, level);
    }
  } else {
    out += pad + scalarText(node) + "\n";
  }
}

}  // namespace

std::string emitYAML(const YAML::Node& root) {
  if (!root.IsDefined() || root.IsNull() || isEmptyCollection(root)) return "{}\n";
  std::string out;
  emitNode(out, root, 0);
  return out;
}

}  // namespace eqo
