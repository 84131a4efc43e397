#include "crypto/base64.hpp"

#include <array>
#include <cstdint>

namespace eqo::crypto {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::string_view data, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(std::uint8_t(data[at])); };
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += alphabet[v >> 18 & 63];
  out += alphabet[v >> 12 & 63];
  if (rest == 2) out += alphabet[v >> 6 & 63];
  if (pad) out.append(rest == 1 ? 2 : 1, '=');
  return out;
}

Error illegalAt(std::size_t offset) {
  return errorf("illegal base64 data at input byte {}", offset);
}

// Decodes `text`; with `padded`, the length (line breaks aside) must be a
// multiple of four and a short final group must be padded with '='.
Result<std::string> decode(std::string_view text, std::string_view alphabet, bool padded) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[std::uint8_t(alphabet[i])] = int(i);

  // Written through an index into room made up front: appending byte by
  // byte costs several times more on the megabytes of a large vault.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  std::uint32_t group = 0;
  int count = 0;  // sextets collected in the current group
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int v = value[std::uint8_t(c)];
    if (v < 0) return fail(illegalAt(i));
    group = group << 6 | std::uint32_t(v);
    if (++count == 4) {
      out[written++] = char(group >> 16 & 0xff);
      out[written++] = char(group >> 8 & 0xff);
      out[written++] = char(group & 0xff);
      group = 0;
      count = 0;
    }
  }
  out.resize(written);
  if (count == 1) return fail(illegalAt(i));
  // Padding: exactly enough '=' to complete the group, then nothing else.
  if (i < text.size()) {
    if (!padded || count < 2) return fail(illegalAt(i));
    int needed = 4 - count;
    for (; i < text.size() && needed > 0; ++i) {
      if (text[i] == '\r' || text[i] == '\n') continue;
      if (text[i] != '=') return fail(illegalAt(i));
      --needed;
    }
    if (needed > 0) return fail(illegalAt(text.size()));
    for (; i < text.size(); ++i) {
      if (text[i] != '\r' && text[i] != '\n') return fail(illegalAt(i));
    }
  } else if (padded && count != 0) {
    return fail(illegalAt(text.size()));
  }
  // Bits left over in a short group must be zero, or two texts would decode
  // to the same bytes.
  if (count == 2) {
    if (group & 0xf) return fail(illegalAt(text.size() - 1));
    out += char(group >> 4 & 0xff);
  } else if (count == 3) {
    if (group & 0x3) return fail(illegalAt(text.size() - 1));
    out += char(group >> 10 & 0xff);
    out += char(group >> 2 & 0xff);
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view data) {
  return encode(data, kStandard, true);
}
Result<std::string> base64Decode(std::string_view text) {
  return decode(text, kStandard, true);
}
}  // namespace eqo::crypto
