#pragma once

#include <string>

#include "cli/shell/command_tree.hpp"
#include "config/config.hpp"

namespace eqo::cli {

// Shell-completion scripts. Each asks the program itself for candidates
// (`eqo __complete <words…>`), so that they follow the command tree and the
// configured handles; `program` is run when the command word typed in the
// shell names no program (e.g. the script was loaded from a build tree).
std::string bashCompletion(const std::string& program);
std::string zshCompletion(const std::string& program);
std::string fishCompletion(const std::string& program);

// `completion <shell>` and the hidden `__complete` behind it; candidates for
// handles come from `config` alone.
void addCompletionCommand(CommandTree& tree, Streams& io, const config::Config& config);

}  // namespace eqo::cli
