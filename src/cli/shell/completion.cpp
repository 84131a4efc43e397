#include "cli/shell/completion.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo::cli {
namespace {

struct Node {
  std::string path;                // "identity set"; empty for the root
  std::vector<std::string> words;  // subcommand names and aliases
  std::vector<std::string> flags;  // "--json", "-h", …
  const CLI::App* app;
  bool viaAlias;  // reached through an alias of itself or of a parent
};

std::vector<std::string> namesOf(const CLI::App& app) {
  std::vector<std::string> names{app.get_name()};
  for (const auto& alias : app.get_aliases()) names.push_back(alias);
  return names;
}

std::vector<std::string> flagsOf(const CLI::App& app) {
  std::vector<std::string> flags;
  for (const CLI::Option* option : app.get_options()) {
    // The hidden option that collects a command's arguments has no flag name to offer.
    if (option->get_positional()) continue;
    for (const auto& name : option->get_lnames()) flags.push_back("--" + name);
    for (const auto& name : option->get_snames()) flags.push_back("-" + name);
  }
  return flags;
}

// Every command, reachable under each of its names (aliases included).
void collect(const CLI::App& app, const std::string& path, bool viaAlias, std::vector<Node>& out) {
  Node node{path, {}, flagsOf(app), &app, viaAlias};
  for (const CLI::App* sub : app.get_subcommands({})) {
    for (const auto& name : namesOf(*sub)) node.words.push_back(name);
  }
  // Stored before the recursion, so a parent comes ahead of its subcommands. The path stays empty
  // for the root, whose own name is left out.
  out.push_back(node);
  for (const CLI::App* sub : app.get_subcommands({})) {
    // Each alias repeats the whole subtree under its own path. `ms` with the alias `microsoft`
    // gives "setup ms" and "setup microsoft", and only the second, with all below it, has
    // `viaAlias` set.
    for (const auto& name : namesOf(*sub)) {
      collect(*sub, path.empty() ? name : path + " " + name, viaAlias || name != sub->get_name(),
              out);
    }
  }
}

std::vector<Node> nodesOf(const CLI::App& root) {
  std::vector<Node> nodes;
  collect(root, "", false, nodes);
  return nodes;
}

std::string spaceJoined(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

// Shell functions shared by the bash and zsh scripts: the words that may
// follow a command path.
std::string caseTables(const std::vector<Node>& nodes) {
  std::string commands = "__eqo_commands() {\n  case \"$1\" in\n";
  std::string flags = "__eqo_flags() {\n  case \"$1\" in\n";
  for (const Node& node : nodes) {
    // One case arm for each path, such as "setup") followed by its words; the root's arm is the
    // empty string. Names are put between double quotes unescaped, so they must hold no character
    // that is special there.
    commands += fmt::format("    \"{}\") echo \"{}\" ;;\n", node.path, spaceJoined(node.words));
    flags += fmt::format("    \"{}\") echo \"{}\" ;;\n", node.path, spaceJoined(node.flags));
  }
  commands += "  esac\n}\n";
  flags += "  esac\n}\n";
  return commands + flags;
}

std::string fishEscape(std::string text) {
  std::string out;
  for (char c : text) {
    // Inside single quotes fish gives meaning only to the quote and the backslash, so "don't"
    // becomes "don\'t" and other characters can stay.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string bashCompletion(const CLI::App& root) {
  // The tables come first, then the walker that uses them. For `eqo setup microsoft --j` the path
  // grows from empty to "setup" to "setup microsoft", and that arm of the flag table offers
  // `--json`. The path keeps the alias as typed, which is why aliases need arms of their own.
  // Words that match no subcommand leave the path as it is. After "--" nothing is offered, and `-o
  // default` lets bash complete file names.
  return "# bash completion for eqo\n" + caseTables(nodesOf(root)) + R"sh(
__eqo_path() {
  # The command path named by the words before the cursor.
  local path="" word i
  for ((i = 1; i < $1; i++)); do
    word="${COMP_WORDS[i]}"
    [[ $word == -- ]] && { echo "--"; return; }
    [[ $word == -* ]] && continue
    if [[ " $(__eqo_commands "$path") " == *" $word "* ]]; then
      path="${path:+$path }$word"
    fi
  done
  echo "$path"
}

_eqo() {
  local cur="${COMP_WORDS[COMP_CWORD]}" path
  path="$(__eqo_path "$COMP_CWORD")"
  COMPREPLY=()
  [[ $path == -- ]] && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(__eqo_flags "$path")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(__eqo_commands "$path")" -- "$cur"))
  fi
}

complete -o default -F _eqo eqo
)sh";
}

std::string zshCompletion(const CLI::App& root) {
  // `#compdef` has to be the very first line, as zsh looks for it there when it scans for
  // completion functions. Words count from 1 in zsh, so the walk starts at 2 to pass over `eqo`.
  // `${=...}` asks for splitting at spaces, which zsh does not do by itself. The closing test lets
  // the script work both when autoloaded, where it must complete at once, and when sourced, where
  // it only registers itself.
  return "#compdef eqo\n# zsh completion for eqo\n" + caseTables(nodesOf(root)) + R"sh(
_eqo() {
  local path="" word i
  for ((i = 2; i < CURRENT; i++)); do
    word="${words[i]}"
    [[ $word == -- ]] && { _files; return; }
    [[ $word == -* ]] && continue
    if [[ " $(__eqo_commands "$path") " == *" $word "* ]]; then
      path="${path:+$path }$word"
    fi
  done
  local -a candidates
  if [[ ${words[CURRENT]} == -* ]]; then
    candidates=(${=$(__eqo_flags "$path")})
  else
    candidates=(${=$(__eqo_commands "$path")})
  fi
  if (( ${#candidates} )); then
    compadd -- $candidates
  else
    _files
  fi
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _eqo "$@"
else
  compdef _eqo eqo
fi
)sh";
}

std::string fishCompletion(const CLI::App& root) {
  std::string out = "# fish completion for eqo\ncomplete -c eqo -f\n";
  for (const Node& node : nodesOf(root)) {
    if (node.viaAlias) continue;  // the canonical entry covers it
    std::string condition = node.path.empty()
                                ? "__fish_use_subcommand"
                                : fmt::format("__fish_seen_subcommand_from {}",
                                              node.path.substr(node.path.rfind(' ') + 1));
    if (!node.path.empty() && !node.words.empty()) {
      // Stops offering the subcommands once one of them, or an alias, has been typed: after `setup
      // google` neither `google` nor `ms` is suggested again.
      condition += "; and not __fish_seen_subcommand_from " + spaceJoined(node.words);
    }
    for (const CLI::App* sub : node.app->get_subcommands({})) {
      out += fmt::format("complete -c eqo -n '{}' -a '{}' -d '{}'\n", condition, sub->get_name(),
                         fishEscape(sub->get_description()));
    }
    std::string flagCondition = node.path.empty()
                                    ? "__fish_use_subcommand"
                                    : fmt::format("__fish_seen_subcommand_from {}",
                                                  node.path.substr(node.path.rfind(' ') + 1));
    for (const CLI::Option* option : node.app->get_options()) {
      if (option->get_positional()) continue;
      std::string line = fmt::format("complete -c eqo -n '{}'", flagCondition);
      for (const auto& name : option->get_lnames()) line += " -l " + name;
      for (const auto& name : option->get_snames()) line += " -s " + name;
      if (option->get_expected_min() > 0) line += " -r";
      out += line + fmt::format(" -d '{}'\n", fishEscape(option->get_description()));
    }
  }
  return out;
}

void addCompletionCommand(CommandTree& tree, Streams& io) {
  CLI::App& root = tree.root();
  CLI::App& command =
      tree.add(root, "completion <bash|zsh|fish>",
               "Generate the autocompletion script for the specified shell", exactArgs(1),
               [&io, &root](const ContextPtr&, const Invocation& call) -> Result<> {
                 const std::string& shell = call.args.front();
                 if (shell == "bash") {
                   io.out << bashCompletion(root);
                 } else if (shell == "zsh") {
                   io.out << zshCompletion(root);
                 } else if (shell == "fish") {
                   io.out << fishCompletion(root);
                 } else {
                   return failf("unsupported shell {}: use bash, zsh or fish", quote(shell));
                 }
                 return {};
               });
  tree.setExamples(command,
                   "  eqo completion bash > ~/.local/share/bash-completion/completions/eqo\n"
                   "  eqo completion zsh > ~/.zfunc/_eqo    # a directory in $fpath\n"
                   "  eqo completion fish > ~/.config/fish/completions/eqo.fish\n");
}

}  // namespace eqo::cli
