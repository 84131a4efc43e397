/*
 * Forwards lookups and runs to a runner held by reference, which must outlive the shell; a run's
 * error returns inside ToolOutput beside both streams.
 */
#include "setup/tool_shell.hpp"

namespace eqo::setup {

bool ToolShell::available(std::string_view tool) const {
  return runner_.lookPath(tool).has_value();
}

ToolOutput ToolShell::run(const ContextPtr& context, const std::string& tool,
                          const std::vector<std::string>& args) {
  proc::Completed done = runner_.run(context, tool, args);
  return ToolOutput{std::move(done.out), std::move(done.err), std::move(done.error)};
}

}  // namespace eqo::setup
