/*
 * Escapes and decodes URL text, and builds and splits query strings. encodeQuery escapes keys and
 * values before joining them, and parseQuery splits before it decodes, so a '&' or '=' inside a
 * value survives the round trip. Escaping goes byte by byte: a two-byte UTF-8 character becomes
 * two %XX groups.
 */
#include "net/url.hpp"

#include <cctype>

namespace eqo::net {
namespace {

// Takes unsigned char because std::isalnum is undefined for the negative values a plain char can
// hold.
bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High four bits first: '/' is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string pathEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSegmentSafe = ":@$&+=";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // '/' is not in the list, so it is escaped and the text stays a single segment.
    if (unreserved(c) || kSegmentSafe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

std::optional<std::string> unescape(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, while "%41"
      // passes and gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> queryUnescape(std::string_view text) {
  return unescape(text, true);
}

std::optional<std::string> pathUnescape(std::string_view text) {
  return unescape(text, false);
}

std::string encodeQuery(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // out is empty only before the first pair, as even an empty key and value add '='.
    if (!out.empty()) out += '&';
    out += queryEscape(key);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

QueryPairs parseQuery(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first '=' separates: "a=b=c" gives the value "b=c", and a part without '=' is a key
    // with an empty value.
    auto eq = part.find('=');
    auto key = queryUnescape(part.substr(0, eq));
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

std::string firstValue(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  // A missing key looks the same as an empty value.
  return {};
}

std::string_view queryOf(std::string_view target) {
  // The fragment goes first, so a '?' inside it does not start a query.
  auto hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  // A view into target's own text, valid only as long as that text.
  return target.substr(mark + 1);
}

std::string withQuery(std::string_view base, const std::map<std::string, std::string>& fields) {
  std::string out(base);
  out += base.find('?') == std::string_view::npos ? '?' : '&';
  out += encodeQuery(fields);
  return out;
}

}  // namespace eqo::net
