/*
 * Copies the process environment into a sorted map and serves lookups and "NAME=value" lists from
 * that copy, so later changes to the process environment do not show.
 */
#include "util/environment.hpp"

#include <unistd.h>

namespace eqo {

Environment Environment::fromProcess() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Splits at the first '=', so "A=b=c" gives A the value "b=c". For a repeated name, emplace
    // keeps the first entry.
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

}  // namespace eqo
