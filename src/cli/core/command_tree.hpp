#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

// What a command receives besides its flags.
struct Invocation {
  std::vector<std::string> args;  // positional words, including those after "--"
  int argsLenAtDash = -1;         // how many of `args` came before "--"; -1 without one
};

using RunFn = std::function<Result<>(const ContextPtr&, const Invocation&)>;

// How many positional words a command accepts.
struct ArgRule {
  int min = 0;
  int max = -1;  // -1: no upper bound
};
inline ArgRule noArgs() {
  return {0, 0};
}
inline ArgRule exactArgs(int n) {
  return {n, n};
}
inline ArgRule minArgs(int n) {
  return {n, -1};
}
inline ArgRule maxArgs(int n) {
  return {0, n};
}
inline ArgRule rangeArgs(int min, int max) {
  return {min, max};
}
inline ArgRule anyArgs() {
  return {0, -1};
}

// The command tree over CLI11: registration of commands with their use line,
// argument rule and run function, then one parse-and-dispatch per process.
// The parser itself prints nothing; every message reaches the caller as an
// error value or, for help and version, is written to standard output.
class CommandTree {
 public:
  CommandTree(std::string rootShort, std::string versionLine);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  CLI::App& root() { return *root_; }
  const CLI::App& root() const { return *root_; }

  // Adds a runnable command. `use` is the name followed by how its arguments
  // read in help, e.g. "login <handle>".
  CLI::App& add(CLI::App& parent, std::string_view use, std::string shortText, ArgRule rule,
                RunFn run);
  // The text shown at the top of the command's help instead of its short text.
  void setLongHelp(const CLI::App& app, std::string text) {
    entries_.at(&app).longHelp = std::move(text);
  }
  std::string description(const CLI::App& app) const;
  // Example command lines for the command's help and manual page: lines of
  // the form "  eqo login google:work", each optionally preceded by a
  // "  # comment" line.
  void setExamples(const CLI::App& app, std::string text);
  std::string examples(const CLI::App& app) const;

  // Hands the command every word after its name as it was given, flags and
  // "--" included, without parsing them.
  void takeWordsAsGiven(const CLI::App& app) { entries_.at(&app).wordsAsGiven = true; }

  // Adds a command that only groups subcommands; alone it prints its help.
  CLI::App& addGroup(CLI::App& parent, std::string_view use, std::string shortText);

  // Registers top-level commands only when the command line may need them,
  // since building every command with its flags costs a run more than most
  // runs themselves: `add` (which registers the commands called `names`)
  // runs at parse time when the first word of the command line is one of
  // `names`, or when the whole tree is needed: no command, help, an unknown
  // word, or a command that describes the whole tree (`needsWholeTree`,
  // such as completion).
  void defer(std::vector<std::string> names, std::function<void()> add,
             bool needsWholeTree = false);

  // Registers every deferred command, for what describes the whole tree
  // without a command line to parse (the manual pages).
  void addAllCommands() { addDeferred({}); }

  // The use line of a command ("eqo identity set <handle> <value>").
  std::string useLine(const CLI::App& app) const;
  std::string commandPath(const CLI::App& app) const;

  // Parses `args` (without the program name) and runs the selected command.
  Result<> execute(const std::vector<std::string>& args, const ContextPtr& context, Streams& io);

  // Help text of a command, as `eqo help <command>` and `-h` print it.
  std::string help(const CLI::App& app) const;

 private:
  struct Entry {
    std::string use;
    ArgRule rule;
    RunFn run;
    std::vector<std::string> positionals;
    bool group = false;
    std::string longHelp;
    std::string examples;
    bool wordsAsGiven = false;
  };

  struct Deferred {
    std::vector<std::string> names;
    std::function<void()> add;
    bool needsWholeTree = false;
  };

  void addDeferred(const std::vector<std::string>& words);
  Entry& entryOf(const CLI::App& app) { return entries_.at(&app); }
  const Entry* findEntry(const CLI::App& app) const;
  Result<> checkArgs(const CLI::App& app, const Entry& entry, std::size_t count) const;
  const Entry* wordsAsGivenCommand(const std::vector<std::string>& args) const;
  Result<> runHelpCommand(const Invocation& invocation, Streams& io) const;
  Error translate(const CLI::ParseError& error, const CLI::App& where) const;

  std::unique_ptr<CLI::App> root_;
  std::string versionLine_;
  std::map<const CLI::App*, Entry> entries_;
  std::vector<Deferred> deferred_;
};

// The deepest command selected by the last parse.
CLI::App& selectedCommand(CLI::App& root);

}  // namespace eqo::cli
