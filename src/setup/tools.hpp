#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::setup {

// How steps run outside tools: by name, from the search path, with an
// argument vector (never through a command interpreter).
class Tools {
 public:
  virtual ~Tools() = default;
  virtual bool available(std::string_view tool) const = 0;
  // Runs to completion without a terminal, both streams captured apart.
  virtual proc::Completed run(const ContextPtr& context, const std::string& tool,
                              const std::vector<std::string>& args) = 0;
};

}  // namespace eqo::setup
