#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "config/config.hpp"

namespace eqo::cli {

// Shell-completion scripts. Each asks the program itself for candidates
// (`eqo __complete <words…>`), so that they follow the command tree and the
// configured handles; `program` is run when the command word typed in the
// shell names no program (e.g. the script was loaded from a build tree).
std::string bashCompletion(const std::string& program);
std::string zshCompletion(const std::string& program);
std::string fishCompletion(const std::string& program);

struct CompletionDeps {
  Streams& io;
  const config::Config& config;  // the only source of handle candidates
};

struct CompletionOptions {};

// `completion <shell>`: prints the script for bash, zsh or fish.
Result<> runCompletion(const ContextPtr& context, const CompletionDeps& deps,
                       const CompletionOptions& options, const std::vector<std::string>& args);

// `completion <shell>` and the hidden `__complete` behind it.
void addCompletionCommand(CommandTree& tree, CompletionDeps deps);

}  // namespace eqo::cli
