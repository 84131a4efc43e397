#include "setup/path_tools.hpp"

namespace eqo::setup {

bool PathTools::available(std::string_view tool) const {
  return runner_.lookPath(tool).has_value();
}

proc::Completed PathTools::run(const ContextPtr& context, const std::string& tool,
                               const std::vector<std::string>& args) {
  return runner_.run(context, tool, args);
}

}  // namespace eqo::setup
