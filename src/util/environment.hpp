#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eqo {

// A snapshot of environment variables. The entry point takes one of the
// process environment at start-up; tests build their own.
class Environment {
 public:
  Environment() = default;
  explicit Environment(const std::map<std::string, std::string>& vars)
      : vars_(vars.begin(), vars.end()) {}
  static Environment fromProcess();

  std::optional<std::string> get(std::string_view name) const;
  // The value, or the empty text when unset.
  std::string value(std::string_view name) const { return get(name).value_or(""); }
  bool has(std::string_view name) const { return vars_.contains(std::string(name)); }
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(std::string_view name) { vars_.erase(std::string(name)); }
  // "NAME=value" entries, sorted by name.
  std::vector<std::string> entries() const;
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace eqo
