#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"

namespace eqo::cli {

// "0.7.0 (commit abc1234, built 2026-11-10T15:03:18Z)"
std::string versionString();

struct VersionDeps {
  Streams& io;
  std::string version;  // as versionString() gives it
};

struct VersionOptions {};

// `eqo version`: "eqo <version>".
Result<> runVersion(const ContextPtr& context, const VersionDeps& deps,
                    const VersionOptions& options, const std::vector<std::string>& args);

void addVersionCommand(CommandTree& tree, VersionDeps deps);

}  // namespace eqo::cli
