#pragma once

#include <string>

#include "cli/shell/command_tree.hpp"

namespace eqo::cli {

// Shell-completion scripts generated from the live command tree.
std::string bashCompletion(const CLI::App& root);
std::string zshCompletion(const CLI::App& root);
std::string fishCompletion(const CLI::App& root);

void addCompletionCommand(CommandTree& tree, Streams& io);

}  // namespace eqo::cli
