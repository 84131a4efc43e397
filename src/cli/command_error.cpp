/*
 * Turns only the not-configured error into a default Config, and keeps other failures as
 * exit-status-1 command errors.
 */
#include "cli/command_error.hpp"

namespace eqo::cli {

Result<config::Config> loadConfigTolerant(const std::string& path) {
  auto loaded = config::load(path);
  if (loaded) return loaded;
  if (loaded.error().is(config::kErrNotConfigured)) return config::Config{};
  return fail(commandError(kExitUser, loaded.error().message()));
}

}  // namespace eqo::cli
