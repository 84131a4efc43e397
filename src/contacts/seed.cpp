#include "contacts/seed.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include <re2/re2.h>

#include "util/trim.hpp"

namespace eqo::contacts {
namespace {

// One line without its end, or an error once it exceeds the limit.
enum class LineRead { Line, End, TooLong };

// Bounds memory by checking the length before each byte is stored: a line of exactly kMaxSeedLine
// bytes passes, one more byte gives TooLong. The rest of such a line stays unread in the stream.
LineRead readLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  while (true) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // Text after the last newline still counts as a line.
      return line.empty() ? LineRead::End : LineRead::Line;
    }
    if (c == '\n') return LineRead::Line;
    if (line.size() >= kMaxSeedLine) return LineRead::TooLong;
    line += static_cast<char>(c);
  }
}

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next field
      // begins.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string joinBlank(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// The name in front of a chat id, without a kind or phone column.
std::string nameBefore(std::string_view text) {
  std::vector<std::string> parts = fields(text);
  // The kind column is tested first and only one column is removed: "dm Ann Lee" and "Ann Lee
  // +41791234567" both give "Ann Lee".
  if (!parts.empty() && (parts.front() == "dm" || parts.front() == "group")) {
    parts.erase(parts.begin());
  } else if (!parts.empty() && isNumberish(parts.back())) {
    parts.pop_back();
  }
  return joinBlank(parts);
}

}  // namespace

SeedRead readSeedTSV(std::istream& in, const std::string& handle, const std::string& source,
                     const std::function<void(const Entry&)>& add) {
  // User, group and LID servers of WhatsApp ids.
  // Bytes, not UTF-8: exports come in any encoding, the id is ASCII.
  static const RE2 kChatId(R"((\S+@(s\.whatsapp\.net|g\.us|lid))\b)", RE2::Latin1);
  SeedRead read;
  std::string line;
  for (bool first = true;; first = false) {
    LineRead got = readLine(in, line);
    if (got == LineRead::End) break;
    if (got == LineRead::TooLong) {
      read.error = Error("seed line longer than 1 MiB");
      break;
    }
    if (first) {
      std::string_view trimmed = trimSpace(line);
      // Only the first line can be a heading; later lines that start with these words are read as
      // data.
      if (trimmed.starts_with("KIND") || trimmed.starts_with("NAME")) continue;
    }
    re2::StringPiece input(line);
    re2::StringPiece id, server;
    if (!RE2::PartialMatch(input, kChatId, &id, &server)) continue;
    // The matched id points into the line's own buffer, so the pointer difference is the length of
    // the text before it. The line must not change until the entry is built.
    std::string name = nameBefore(std::string_view(line).substr(0, id.data() - line.data()));
    // Also skips rows with no name at all; skipped rows are not counted.
    if (isNumberish(name)) continue;
    // Ids on the g.us server belong to groups.
    add(Entry{.name = name, .wa = WA{handle, std::string(id), server == "g.us"}, .source = source});
    ++read.rows;
  }
  return read;
}

std::vector<SeedFile> seedFiles(const std::string& dir) {
  // A label cannot contain "-", so "whatsapp-home-chats.tsv" and "whatsapp-home.tsv" both yield
  // "home".
  static const RE2 kSeedName(R"(^whatsapp-([a-z0-9_]+?)(-chats)?\.tsv$)");
  std::vector<SeedFile> out;
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> handle(opendir(dir.c_str()));
  if (!handle) return out;
  while (dirent* entry = readdir(handle.get())) {
    std::string name = entry->d_name;
    std::string label;
    if (!RE2::FullMatch(name, kSeedName, &label)) continue;
    out.push_back({name, dir + "/" + name, "whatsapp:" + label});
  }
  // Directory order is unspecified; sorting makes repeated runs read the files in the same
  // sequence.
  std::ranges::sort(out, {}, &SeedFile::name);
  return out;
}

}  // namespace eqo::contacts
