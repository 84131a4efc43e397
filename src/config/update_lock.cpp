/*
 * Takes the configuration lock on a separate file, `config.yaml.lock` for `config.yaml`, and
 * leaves the waiting to FileLock and `context`.
 */
#include "config/update_lock.hpp"

#include <fmt/format.h>

namespace eqo::config {

Result<FileLock> lockForUpdate(const ContextPtr& context, const std::string& path) {
  std::string lockPath = path + ".lock";
  return FileLock::acquire(context, lockPath,
                           {.errorPrefix = fmt::format("config: lock {}", lockPath),
                            .waitPrefix = "config: waiting for the configuration lock"});
}

}  // namespace eqo::config
