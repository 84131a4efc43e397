#pragma once

#include <map>
#include <string>
#include <vector>

namespace eqo::testing {

// Completion as a person meets it: a real bash, zsh or fish started for the
// occasion loads a completion script and completes one command line, in
// `directory`, with the built eqo first on PATH and `env` added.
struct ShellCompletion {
  std::string script;     // what `eqo completion <shell>` printed
  std::string directory;  // the shell's working directory
  std::map<std::string, std::string> env;
};

// Whether `shell` is installed (tests skip rather than fail without it).
bool haveShell(const std::string& shell);

// bash: COMPREPLY after the script's function ran for `words` (COMP_WORDS as
// bash splits them, the last being the word under the cursor).
std::vector<std::string> bashComplete(const ShellCompletion& shell,
                                      const std::vector<std::string>& words);

// bash: how the script registered itself (`complete -p eqo`).
std::string bashCompleteSpec(const ShellCompletion& shell);

// zsh, in a pseudo-terminal: every match the completion system was given
// after a Tab at the end of `line`, "match" or "match<TAB>description line"
// as zsh would list it.
std::vector<std::string> zshComplete(const ShellCompletion& shell, const std::string& line);

// fish: `complete -C line`, "match" or "match<TAB>description".
std::vector<std::string> fishComplete(const ShellCompletion& shell, const std::string& line);

}  // namespace eqo::testing
