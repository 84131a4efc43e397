#pragma once

#include <string>

#include "cli/shell/command_tree.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

// `eqo identity set|remove|list`: the bindings in the configuration file.
// `configPath` is read and written on every run.
void addIdentityCommand(CommandTree& tree, Streams& io, std::string configPath);

}  // namespace eqo::cli
