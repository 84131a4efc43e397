#include "cli/core/version_command.hpp"

#include <fmt/format.h>

#include "cli/core/build_info.hpp"

namespace eqo::cli {

std::string versionString() {
  return fmt::format("{} (commit {}, built {})", buildinfo::kRelease, buildinfo::kCommit,
                     buildinfo::kBuiltAt);
}

Result<> runVersion(const ContextPtr&, const VersionDeps& deps, const VersionOptions&,
                    const std::vector<std::string>&) {
  deps.io.out << "eqo " << deps.version << "\n";
  return {};
}

void addVersionCommand(CommandTree& tree, VersionDeps deps) {
  tree.add(tree.root(), "version", "Print version", noArgs(),
           [deps](const ContextPtr& context, const Invocation& call) {
             return runVersion(context, deps, {}, call.args);
           });
}

}  // namespace eqo::cli
