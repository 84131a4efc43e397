#pragma once

#include <string>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo {

// The program's configuration directory: $XDG_CONFIG_HOME/eqo when that is set
// and not empty, else $HOME/.config/eqo. Fails only when neither is known.
Result<std::string> configDir(const Environment& env);

}  // namespace eqo
