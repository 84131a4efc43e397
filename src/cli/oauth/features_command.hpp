#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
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

struct FeaturesDeps {
  provider::Registry& providers;
  vault::Store& store;
  const Environment& env;  // where the switched-off lists are kept
  Streams& io;
};

// `features <handle>`: which scope aliases a login was granted, which are
// switched off, and changes to the switched-off list.
Result<> runFeatures(const ContextPtr& context, const FeaturesDeps& deps,
                     const FeaturesOptions& options, const std::vector<std::string>& args);

void addFeaturesCommand(CommandTree& tree, FeaturesDeps deps);

}  // namespace eqo::cli
