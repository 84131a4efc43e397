#pragma once

#include <string>

#include "cli/core/command_tree.hpp"

namespace eqo::cli {

// "0.7.0 (commit abc1234, built 2026-11-10T15:03:18Z)"
std::string versionString();

void addVersionCommand(CommandTree& tree, Streams& io, const std::string& version);

}  // namespace eqo::cli
