#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace eqo::cli {

class CommandTree;

// One help layout for every command: its text, the use line, aliases,
// subcommands, its own flags with their value type and default, the flags it
// inherits, examples and where to read on.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const CommandTree& tree) : tree_(tree) {}
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  std::string usage(const CLI::App& app) const;
  std::string commands(const CLI::App& app) const;
  std::string footer(const CLI::App& app) const;

  const CommandTree& tree_;
};

// A flag as help and the manual list it: "-o, --output FILE".
std::string flagSynopsis(const CLI::Option& option);
// The flags shown for `app`: everything but positionals and hidden options.
std::vector<const CLI::Option*> shownFlags(const CLI::App& app);
// Flags of the parents that `app` lets through after its own name.
std::vector<const CLI::Option*> inheritedFlags(const CLI::App& app);

}  // namespace eqo::cli
