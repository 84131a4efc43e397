#pragma once

#include <string>

#include "cli/shell/command_tree.hpp"
#include "provider/registry.hpp"
#include "util/environment.hpp"
#include "vault/store.hpp"

namespace eqo::cli {

struct FeaturesOptions {
  bool json = false;
  std::string disable;
  std::string enable;
  bool reset = false;
};

// `features <handle>`: which scope aliases a login was granted, which are
// switched off, and changes to the switched-off list.
Result<> runFeatures(const ContextPtr& context, provider::Registry& providers, vault::Store& store,
                     const std::string& featuresPath, Streams& io, const std::string& handleText,
                     const FeaturesOptions& options);

void addFeaturesCommand(CommandTree& tree, provider::Registry& providers, vault::Store& store,
                        const Environment& env, Streams& io);

}  // namespace eqo::cli
