#pragma once

#include <string>

#include "util/environment.hpp"

namespace eqo::identity {

// gh's configuration directory, found as gh finds it: GH_CONFIG_DIR, else
// $XDG_CONFIG_HOME/gh, else ~/.config/gh; empty when none of these is set.
std::string ghConfigDir(const Environment& env);

// The github.com login that a gh older than 2.40 keeps, one per host: the
// `user:` under `github.com:` in hosts.yml of `configDir`. Read from the
// file because such a gh's `auth status` asks GitHub and so cannot answer
// offline. Empty when there is none or the file cannot be read.
std::string singleGitHubLogin(const std::string& configDir);

}  // namespace eqo::identity
