#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

struct IdentityDeps {
  Streams& io;
  std::string configPath;  // read and written on every run
};

struct IdentityOptions {
  std::string account;
  std::string login;
  bool json = false;
};

// `eqo identity set|remove|list`: the bindings in the configuration file.
Result<> runIdentitySet(const ContextPtr& context, const IdentityDeps& deps,
                        const IdentityOptions& options, const std::vector<std::string>& args);
Result<> runIdentityRemove(const ContextPtr& context, const IdentityDeps& deps,
                           const IdentityOptions& options, const std::vector<std::string>& args);
Result<> runIdentityList(const ContextPtr& context, const IdentityDeps& deps,
                         const IdentityOptions& options, const std::vector<std::string>& args);

void addIdentityCommand(CommandTree& tree, IdentityDeps deps);

}  // namespace eqo::cli
