#include "cli/core/version_command.hpp"

#include <fmt/format.h>

#include "cli/core/build_info.hpp"

namespace eqo::cli {

std::string versionString() {
  return fmt::format("{} (commit {}, built {})", buildinfo::kRelease, buildinfo::kCommit,
                     buildinfo::kBuiltAt);
}

void addVersionCommand(CommandTree& tree, Streams& io, const std::string& version) {
  tree.add(tree.root(), "version", "Print version", noArgs(),
           [&io, version](const ContextPtr&, const Invocation&) -> Result<> {
             io.out << "eqo " << version << "\n";
             return {};
           });
}

}  // namespace eqo::cli
