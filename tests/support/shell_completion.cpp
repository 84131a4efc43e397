/*
 * Asks real shells what they complete with a given script. Each completion function writes the
 * script to a scratch directory, builds a small program that loads it and runs that through
 * runShell(). For bash and fish the answer is read from standard output; zsh is driven through a
 * pseudo-terminal, and its matches come back in the file named by EQO_CAPTURE.
 */
#include "support/shell_completion.hpp"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing {
namespace {

// Empty lines are dropped, so no candidates gives an empty vector even though printf in
// bashComplete() still prints one line feed for an empty COMPREPLY.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A single-quoted shell word.
std::string shellQuoted(const std::string& text) {
  // A single quote cannot stand inside single quotes, so each one ends the quoted part, adds \'
  // and opens a new one: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

RunResult runShell(const ShellCompletion& shell, const std::vector<std::string>& argv,
                   const TempDir& scratch) {
  RunOptions options;
  options.env = shell.env;
  // The directory of the built binary comes first, so a script that calls eqo reaches that one.
  // This replaces a PATH given in shell.env, whereas a HOME given there is kept.
  options.env["PATH"] = std::filesystem::path(EQO_BINARY).parent_path().string() + ":/usr/bin:/bin";
  options.env.try_emplace("HOME", scratch.path());
  options.env["TERM"] = "dumb";
  // After sh -c and its script, the next word becomes $0, here the directory, and the rest become
  // "$@". Passed this way, neither needs quoting.
  std::vector<std::string> command{"sh", "-c", "cd \"$0\" && exec \"$@\"", shell.directory};
  command.insert(command.end(), argv.begin(), argv.end());
  return runProgram(command, options);
}

// Records every match handed to compadd, with the display strings
// (descriptions) _describe passes along, then lets compadd do its work.
constexpr const char* kZshCapture =
    R"zsh(compadd() {
  local -a __hits __dscr; local __d=${@[(i)-d]} i
  builtin compadd -O __hits "$@"
  (( __d < $# )) && __dscr=("${(@P)${@[__d+1]}}")
  for i in {1..$#__hits}; do print -r -- "${__hits[i]}${__dscr[i]:+	${__dscr[i]}}" >> $EQO_CAPTURE; done
  builtin compadd "$@"
})zsh";

// Drives an interactive zsh in a pseudo-terminal: waits for its prompt so
// that the Tab reaches the line editor, then for a marker after it.
constexpr const char* kZshDriver = R"zsh(zmodload zsh/zpty || exit 99
zpty z zsh -f -i
zpty -w z "PS1='READY> '; autoload -U compinit; compinit -u -D; source ${(q)1}; source ${(q)2}"
zpty -w z "print -r -- SET''UP"
zpty -r -m z out '*SETUP*READY> ' || exit 98
zpty -w -n z "$3"$'\t'
zpty -w -n z $'\C-u'
zpty -w z "print -r -- DO''NE"
zpty -r -m z out '*DONE*' || exit 97
zpty -d z
)zsh";

}  // namespace

bool haveShell(const std::string& shell) {
  return ::access(("/usr/bin/" + shell).c_str(), X_OK) == 0 ||
         ::access(("/bin/" + shell).c_str(), X_OK) == 0;
}

std::vector<std::string> bashComplete(const ShellCompletion& shell,
                                      const std::vector<std::string>& words) {
  TempDir scratch;
  scratch.write("eqo.bash", shell.script);
  std::string array;
  for (const auto& word : words) array += " " + shellQuoted(word);
  // For the words eqo and lo this sets COMP_WORDS=( 'eqo' 'lo') and COMP_CWORD=1, so the last word
  // is the one being completed. The list must not be empty, since size() - 1 would wrap around.
  std::string program = "source " + shellQuoted(scratch.file("eqo.bash")) + " && COMP_WORDS=(" +
                        array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                        " && _eqo && printf '%s\\n' \"${COMPREPLY[@]}\"";
  return linesOf(runShell(shell, {"bash", "--norc", "--noprofile", "-c", program}, scratch).out);
}

std::string bashCompleteSpec(const ShellCompletion& shell) {
  TempDir scratch;
  scratch.write("eqo.bash", shell.script);
  std::string program = "source " + shellQuoted(scratch.file("eqo.bash")) + " && complete -p eqo";
  return runShell(shell, {"bash", "--norc", "--noprofile", "-c", program}, scratch).out;
}

std::vector<std::string> zshComplete(const ShellCompletion& shell, const std::string& line) {
  TempDir scratch;
  scratch.write("_eqo", shell.script);
  scratch.write("capture.zsh", kZshCapture);
  scratch.write("drive.zsh", kZshDriver);
  ShellCompletion withCapture = shell;
  withCapture.env["EQO_CAPTURE"] = scratch.file("matches");
  // The driver gets the completion script as $1, the compadd wrapper as $2 and the line to type as
  // $3. What this run prints is ignored; only the matches file counts.
  runShell(withCapture,
           {"zsh", "-f", scratch.file("drive.zsh"), scratch.file("_eqo"),
            scratch.file("capture.zsh"), line},
           scratch);
  return linesOf(scratch.read("matches"));
}

std::vector<std::string> fishComplete(const ShellCompletion& shell, const std::string& line) {
  TempDir scratch;
  scratch.write("eqo.fish", shell.script);
  // With -C fish completes the given line as if it had been typed. A description follows its
  // candidate after a tab and stays in the returned string.
  std::string program =
      "source " + shellQuoted(scratch.file("eqo.fish")) + "; and complete -C " + shellQuoted(line);
  return linesOf(runShell(shell, {"fish", "--no-config", "-c", program}, scratch).out);
}

}  // namespace eqo::testing
