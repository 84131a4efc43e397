#include "gateway/api/raw_member.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace eqo::gateway::api {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take(char c) {
    skipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool at(char c) {
    skipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  // One value, strings and nested brackets included; empty on malformed
  // text.
  std::string_view value() {
    skipBlanks();
    std::size_t start = pos_;
    if (pos_ >= text_.size()) return {};
    char c = text_[pos_];
    if (c == '"') {
      skipString();
    } else if (c == '[' || c == '{') {
      skipNested();
    } else {
      while (pos_ < text_.size() && text_.find_first_of(",}] \t\r\n", pos_) != pos_) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  void skipString() {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        return;
      }
    }
  }

  void skipNested() {
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        skipString();
        continue;
      }
      ++pos_;
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string_view> rawMember(std::string_view objectText, std::string_view key) {
  if (objectText.starts_with("\xEF\xBB\xBF")) objectText.remove_prefix(3);  // as the parser does
  Scanner scan(objectText);
  if (!scan.take('{')) return std::nullopt;
  std::optional<std::string_view> found;
  if (scan.take('}')) return found;
  for (;;) {
    std::string_view rawKey = scan.value();
    if (rawKey.empty() || !scan.take(':')) return std::nullopt;
    std::string_view value = scan.value();
    if (value.empty()) return std::nullopt;
    // Keys may be written with escapes ("\u0069d"): compare them decoded.
    auto decoded = nlohmann::json::parse(rawKey, nullptr, false);
    if (decoded.is_string() && decoded.get_ref<const std::string&>() == key) found = value;
    if (scan.take(',')) continue;
    if (scan.at('}')) return found;
    return std::nullopt;
  }
}

}  // namespace eqo::gateway::api
