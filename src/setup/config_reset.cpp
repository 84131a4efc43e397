#include "setup/config_reset.hpp"

#include "config/config.hpp"
#include "config/update_lock.hpp"

namespace eqo::setup {

Result<> clearConfiguration(const ContextPtr& context, const std::string& configPath) {
  auto lock = config::lockForUpdate(context, configPath);
  if (!lock) return fail(lock.error());
  return config::save(config::Config{}, configPath);
}

}  // namespace eqo::setup
