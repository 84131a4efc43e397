#pragma once

#include <string>

namespace eqo::crypto {

// A secret text (a passphrase, a key, a plaintext) that is wiped when it
// goes. Neither copied nor moved, so no copy of it is left behind unwiped.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace eqo::crypto
