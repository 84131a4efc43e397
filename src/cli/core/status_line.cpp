#include "cli/core/status_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo::cli {
namespace {

// Kept short of a narrow terminal's width: a line that wraps can no longer
// be rewritten with a carriage return.
constexpr std::size_t kMaxColumns = 72;

// Columns of UTF-8 text, one per code point.
std::size_t columns(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string clipped(std::string text) {
  while (columns(text) > kMaxColumns) {
    do {
      text.pop_back();
    } while (!text.empty() && (text.back() & 0xC0) == 0x80);
  }
  return text;
}

}  // namespace

StatusLine::~StatusLine() {
  std::lock_guard lock(mutex_);
  erase();
}

void StatusLine::started(const std::string& item) {
  std::lock_guard lock(mutex_);
  ++started_;
  running_.push_back(item);
  draw();
}

void StatusLine::finished(const std::string& item) {
  std::lock_guard lock(mutex_);
  ++finished_;
  if (auto it = std::find(running_.begin(), running_.end(), item); it != running_.end()) {
    running_.erase(it);
  }
  if (running_.empty()) {
    erase();
    return;
  }
  draw();
}

void StatusLine::draw() {
  // Names come from the configuration: printed as one line without controls.
  std::string text = clipped(
      fmt::format("{} {}/{}: {}", verb_, finished_, started_, singleLine(running_.front())));
  text += "\xE2\x80\xA6";
  std::size_t width = columns(text);
  std::string padding(shownWidth_ > width ? shownWidth_ - width : 0, ' ');
  out_ << '\r' << text << padding << std::flush;
  shownWidth_ = width + padding.size();
}

void StatusLine::erase() {
  if (shownWidth_ == 0) return;
  out_ << '\r' << std::string(shownWidth_, ' ') << '\r' << std::flush;
  shownWidth_ = 0;
}

}  // namespace eqo::cli
