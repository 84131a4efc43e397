/*
 * Prints the completion scripts for bash, zsh and fish and answers the calls those scripts make
 * back to the program. Once a script is loaded, a completion runs the hidden command with the
 * words typed so far, and the script turns the reply into its shell's own candidates. Scripts and
 * program must agree on the hidden command's name and on the reply format of renderCompletion,
 * whose last line is a directive and not a candidate.
 */
#include "cli/core/completion.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "cli/core/complete_words.hpp"
#include "util/quote.hpp"
#include "util/shell_quote.hpp"

namespace eqo::cli {
namespace {

// Shared by the scripts and the registration below. A script that is already installed keeps the
// name it was printed with.
constexpr const char* kCompleteCommand = "__complete";

// fish has no '\'' idiom: it escapes inside single quotes.
std::string fishQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // it's becomes 'it\'s'; a backslash is doubled so that it cannot escape the character after
    // it, such as the closing quote.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string runningProgram() {
  std::error_code ec;
  // On Linux this link holds the path of the running binary. If it cannot be read, the bare name
  // leaves the lookup to PATH.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("eqo") : path.string();
}

}  // namespace

std::string bashCompletion(const std::string& program) {
  // Braces meant for the shell are doubled, since fmt reads single ones as placeholders. Bash
  // replaces only the part after the last ':' or '=', so the script strips the rest from each
  // candidate: for google:wo, cur is "google:wo", word is "wo" and split is "google:", and the
  // candidate google:work is offered as "work".
  return fmt::format(R"sh(# bash completion for eqo
_eqo() {{
  local program="${{COMP_WORDS[0]}}" word cur split line directive i
  local -a words=() out=()
  # bash splits "google:work" and "--scope=x" at ':' and '=': join them again.
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    if ((${{#words[@]}} && i > 1)) && [[ $word == [:=] || ${{COMP_WORDS[i-1]}} == [:=] ]]; then
      words[${{#words[@]}}-1]+="$word"
    else
      words+=("$word")
    fi
  done
  ((${{#words[@]}})) || words=("")
  cur="${{words[${{#words[@]}}-1]}}"
  word="${{COMP_WORDS[COMP_CWORD]}}"
  [[ $word == [:=] ]] && word=""
  split="${{cur%"$word"}}"
  COMPREPLY=()
  command -v "$program" >/dev/null 2>&1 || program={program}
  mapfile -t out < <("$program" {complete} "${{words[@]}}" 2>/dev/null)
  ((${{#out[@]}})) || return 0
  directive="${{out[${{#out[@]}}-1]}}"
  unset 'out[${{#out[@]}}-1]'
  if [[ $directive == :files ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
  fi
  for line in "${{out[@]}}"; do
    line="${{line%%$'\t'*}}"
    COMPREPLY+=("${{line#"$split"}}")
  done
}}

complete -F _eqo eqo
)sh",
                     fmt::arg("program", shellQuote(program)),
                     fmt::arg("complete", kCompleteCommand));
}

std::string zshCompletion(const std::string& program) {
  // _describe splits value from description at the first bare colon, so colons in the value are
  // escaped: google:work with a description becomes google\:work:description. The ending lets the
  // script work both autoloaded from $fpath and sourced.
  return fmt::format(R"sh(#compdef eqo
# zsh completion for eqo
_eqo() {{
  local program=${{words[1]}} line directive
  local -a out candidates
  (( $+commands[$program] )) || [[ -x $program ]] || program={program}
  out=("${{(@f)$("$program" {complete} "${{(@)words[2,CURRENT]}}" 2>/dev/null)}}")
  directive=${{out[-1]}}
  out=("${{(@)out[1,-2]}}")
  if [[ $directive == :files ]]; then
    _files
    return
  fi
  for line in "${{out[@]}}"; do
    [[ -n $line ]] || continue
    if [[ $line == *$'\t'* ]]; then
      candidates+=("${{${{line%%$'\t'*}}//:/\\:}}:${{line#*$'\t'}}")
    else
      candidates+=("${{line//:/\\:}}")
    fi
  done
  (( ${{#candidates}} )) && _describe -t eqo-candidates eqo candidates
}}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _eqo "$@"
else
  compdef _eqo eqo
fi
)sh",
                     fmt::arg("program", shellQuote(program)),
                     fmt::arg("complete", kCompleteCommand));
}

std::string fishCompletion(const std::string& program) {
  // Fish reads "value<TAB>description" itself, so the lines are printed unchanged. "$current" is
  // quoted so that an empty word still arrives as an argument.
  return fmt::format(R"sh(# fish completion for eqo
function __eqo_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    command -q $program; or test -x "$program"; or set program {program}
    set -l out ($program {complete} $words[2..-1] "$current" 2>/dev/null)
    test (count $out) -gt 0; or return
    set -l directive $out[-1]
    set -e out[-1]
    if test "$directive" = ":files"
        __fish_complete_path "$current"
        return
    end
    printf '%s\n' $out
end

complete -c eqo -f -a '(__eqo_complete)'
)sh",
                     fmt::arg("program", fishQuoted(program)),
                     fmt::arg("complete", kCompleteCommand));
}

Result<> runCompletion(const ContextPtr&, const CompletionDeps& deps, const CompletionOptions&,
                       const std::vector<std::string>& args) {
  // Needs at least one argument; the exactArgs(1) given at registration provides it.
  const std::string& shell = args.front();
  if (shell == "bash") {
    deps.io.out << bashCompletion(runningProgram());
  } else if (shell == "zsh") {
    deps.io.out << zshCompletion(runningProgram());
  } else if (shell == "fish") {
    deps.io.out << fishCompletion(runningProgram());
  } else {
    return failf("unsupported shell {}: use bash, zsh or fish", quote(shell));
  }
  return {};
}

void addCompletionCommand(CommandTree& tree, CompletionDeps deps) {
  CLI::App& root = tree.root();
  // The handler copies deps, but its members are references: the streams and the configuration
  // must outlive the tree.
  CLI::App& command =
      tree.add(root, "completion <bash|zsh|fish>",
               "Generate the autocompletion script for the specified shell", exactArgs(1),
               [deps](const ContextPtr& context, const Invocation& call) {
                 return runCompletion(context, deps, CompletionOptions{}, call.args);
               });
  tree.setExamples(command,
                   "  eqo completion bash > ~/.local/share/bash-completion/completions/eqo\n"
                   "  eqo completion zsh > ~/.zfunc/_eqo    # a directory in $fpath\n"
                   "  eqo completion fish > ~/.config/fish/completions/eqo.fish\n");

  // Read once, at registration; copies of the handler share this one vector.
  auto handles = std::make_shared<std::vector<Candidate>>(configuredHandles(deps.config));
  CLI::App& complete = tree.add(
      root, std::string(kCompleteCommand) + " [words…]", "Candidates for shell completion",
      anyArgs(),
      [&io = deps.io, &tree, handles](const ContextPtr&, const Invocation& call) -> Result<> {
        io.out << renderCompletion(completeWords(tree, *handles, call.args));
        return {};
      });
  // Hidden from help, completion and the manual.
  complete.group("");
  // The words may hold half-typed flags such as --sc, which must reach completeWords as plain
  // words.
  tree.takeWordsAsGiven(complete);
}

}  // namespace eqo::cli
