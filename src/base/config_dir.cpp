/*
 * Derives the directory from the environment alone, treating empty as unset: XDG_CONFIG_HOME=/x
 * gives /x/eqo without reading HOME.
 */
#include "base/config_dir.hpp"

namespace eqo {

Result<std::string> configDir(const Environment& env) {
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg + "/eqo";
  auto home = env.get("HOME");
  if (!home || home->empty()) return fail(Error("$HOME is not defined"));
  return *home + "/.config/eqo";
}

}  // namespace eqo
