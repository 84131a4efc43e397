#pragma once

#include <string>

namespace eqo::crypto {

// Wipes a secret text that something else owns (the standard input of a
// child's command) when the scope ends, on every way out of it.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::string& text) : text_(text) {}
  ~ScopedWipe();
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::string& text_;
};

}  // namespace eqo::crypto
