#pragma once

#include "proc/runner.hpp"
#include "setup/tools.hpp"

namespace eqo::setup {

// The tools steps use on a real machine: found on PATH and run as child
// processes bound to the context, both streams captured.
class PathTools final : public Tools {
 public:
  explicit PathTools(proc::Runner& runner) : runner_(runner) {}

  bool available(std::string_view tool) const override;
  proc::Completed run(const ContextPtr& context, const std::string& tool,
                      const std::vector<std::string>& args) override;

 private:
  proc::Runner& runner_;
};

}  // namespace eqo::setup
