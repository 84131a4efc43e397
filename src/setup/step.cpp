/*
 * Looks up an input by key, giving empty text without a map or entry.
 */
#include "setup/step.hpp"

namespace eqo::setup {

std::string Env::input(std::string_view key) const {
  if (inputs == nullptr) return "";
  auto it = inputs->find(std::string(key));
  return it == inputs->end() ? "" : it->second;
}

}  // namespace eqo::setup
