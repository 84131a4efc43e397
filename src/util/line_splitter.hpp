#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace eqo {

// Splits a stream into lines as it arrives (a trailing '\r' dropped); a line
// longer than `maxLine` is handed on in pieces rather than stalling the
// writer behind a full pipe.
class LineSplitter {
 public:
  LineSplitter(std::size_t maxLine, std::function<void(const std::string&)> onLine)
      : maxLine_(maxLine), onLine_(std::move(onLine)) {}

  void feed(std::string_view chunk);
  // Hands on what is left after the last newline.
  void finish();

 private:
  void emit();

  std::size_t maxLine_;
  std::function<void(const std::string&)> onLine_;
  std::string pending_;
};

}  // namespace eqo
