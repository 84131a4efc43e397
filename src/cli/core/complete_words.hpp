#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "config/config.hpp"

namespace eqo::cli {

struct Candidate {
  std::string value;
  std::string description;
};

// What the shell should offer for the word under the cursor.
struct Completion {
  std::vector<Candidate> candidates;
  bool files = false;  // let the shell complete file names instead
};

// The handles named in the configuration file, with what they are bound to.
// Only the file: completion never opens the vault or the keyring.
std::vector<Candidate> configuredHandles(const config::Config& config);

// Candidates for the last of `words` (the words after the program name, the
// last one being the word under the cursor, possibly empty).
Completion completeWords(const CommandTree& tree, const std::vector<Candidate>& handles,
                         const std::vector<std::string>& words);

// The protocol between the shell scripts and the program: one candidate a
// line, "value<TAB>description", then ":files" or ":" alone.
std::string renderCompletion(const Completion& completion);

}  // namespace eqo::cli
