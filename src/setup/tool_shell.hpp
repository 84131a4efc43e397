#pragma once

#include "proc/runner.hpp"
#include "setup/shell.hpp"

namespace eqo::setup {

// The shell steps use on a real machine: tools found on PATH and run as
// child processes bound to the context, both streams captured.
class ToolShell final : public Shell {
 public:
  explicit ToolShell(proc::Runner& runner) : runner_(runner) {}

  bool available(std::string_view tool) const override;
  proc::Completed run(const ContextPtr& context, const std::string& tool,
                      const std::vector<std::string>& args) override;

 private:
  proc::Runner& runner_;
};

}  // namespace eqo::setup
