/*
 * Builds the help text of a command from what the CLI11 objects and the command tree know about
 * it. make_help joins the sections in a fixed order; each section starts with its own blank line
 * or is empty, so a missing one leaves no gap. The free functions that pick and spell flags do not
 * depend on the formatter.
 */
#include "cli/core/help_format.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/core/command_tree.hpp"
#include "cli/core/help_topics.hpp"

namespace eqo::cli {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two columns, the second starting three blanks after the widest first cell.
std::string columns(const Rows& rows) {
  // Widths count bytes, not screen columns. With first cells "a" and "abc" the width is 3, so "a"
  // is followed by 5 blanks and "abc" by 3.
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    out += "  " + left;
    // Without a second cell no padding is written, which avoids trailing blanks.
    if (!right.empty()) out += std::string(width - left.size() + 3, ' ') + right;
    out += "\n";
  }
  return out;
}

std::string flagDescription(const CLI::Option& option) {
  std::string text = option.get_description();
  const std::string fallback = option.get_default_str();
  // A type size of zero means a switch that takes no value, so its default is not shown.
  if (!fallback.empty() && option.get_type_size() > 0) text += " (default " + fallback + ")";
  return text;
}

std::string flagSection(const std::string& title, const std::vector<const CLI::Option*>& flags) {
  if (flags.empty()) return "";
  Rows rows;
  for (const CLI::Option* option : flags)
    rows.emplace_back(flagSynopsis(*option), flagDescription(*option));
  return "\n" + title + ":\n" + columns(rows);
}

std::vector<const CLI::App*> shownCommands(const CLI::App& app) {
  // An empty group marks a command as hidden, as addCompletionCommand does for the one behind the
  // scripts. The names are sorted below because CLI11 returns them in the order of registration.
  auto subcommands = app.get_subcommands(
      [](const CLI::App* sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
  std::vector<const CLI::App*> shown(subcommands.begin(), subcommands.end());
  std::sort(shown.begin(), shown.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return shown;
}

std::string withAliases(const CLI::App& app) {
  std::string names = app.get_name();
  for (const auto& alias : app.get_aliases()) names += ", " + alias;
  return names;
}

// Texts may end in any number of newlines; callers trim them and add exactly one, which keeps the
// spacing between sections even.
std::string trimmedEnd(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string flagSynopsis(const CLI::Option& option) {
  std::string shortName;
  // With several short names the last one is kept, whereas all long names are listed.
  for (const auto& name : option.get_snames()) shortName = "-" + name;
  std::string longNames;
  for (const auto& name : option.get_lnames()) {
    longNames += (longNames.empty() ? "--" : ", --") + name;
  }
  // Four blanks take the place of "-o, ", so that long names line up whether or not a short one
  // precedes them.
  std::string synopsis = shortName.empty()   ? "    " + longNames
                         : longNames.empty() ? shortName
                                             : shortName + ", " + longNames;
  if (option.get_type_size() > 0 && !option.get_type_name().empty()) {
    synopsis += " " + option.get_type_name();
  }
  return synopsis;
}

std::vector<const CLI::Option*> shownFlags(const CLI::App& app) {
  std::vector<const CLI::Option*> flags;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    flags.push_back(option);
  }
  return flags;
}

std::vector<const CLI::Option*> inheritedFlags(const CLI::App& app) {
  std::vector<const CLI::Option*> flags;
  // The walk goes from the nearest parent upwards and ends at the first command without
  // fallthrough, because flags typed after that command's name are not passed on to its parent.
  for (const CLI::App* a = &app; a->get_fallthrough() && a->get_parent() != nullptr;
       a = a->get_parent()) {
    const CLI::App& parent = *a->get_parent();
    for (const CLI::Option* option : shownFlags(parent)) {
      // A parent's help and version flags act on the parent itself, so they are not offered as
      // inherited.
      if (option != parent.get_help_ptr() && option != parent.get_version_ptr()) {
        flags.push_back(option);
      }
    }
  }
  return flags;
}

std::string HelpFormatter::usage(const CLI::App& app) const {
  std::string out = "\nUsage:\n  " + tree_.useLine(app) + "\n";
  // The second form appears only if there is a visible subcommand to put in place of [command].
  if (!shownCommands(app).empty()) out += "  " + tree_.commandPath(app) + " [command]\n";
  return out;
}

std::string HelpFormatter::commands(const CLI::App& app) const {
  auto shown = shownCommands(app);
  if (shown.empty()) return "";
  Rows rows;
  for (const CLI::App* sub : shown) rows.emplace_back(withAliases(*sub), sub->get_description());
  return "\nAvailable Commands:\n" + columns(rows);
}

std::string HelpFormatter::footer(const CLI::App& app) const {
  std::string out;
  // Help topics are not commands, so the command list cannot show them; the root help is where
  // they are named.
  if (app.get_parent() == nullptr) {
    out += "\nAdditional help topics:\n" + columns({{"exit-codes", exitCodesSummary()}});
  }
  if (!shownCommands(app).empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n",
                       tree_.commandPath(app));
  }
  if (app.get_parent() == nullptr) {
    out += "Run \"eqo help exit-codes\" for what each exit status means.\n";
  }
  return out;
}

// The name and mode that CLI11 passes are ignored: paths come from the tree, and the layout is the
// same in every mode.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  std::string out = trimmedEnd(tree_.description(*app)) + "\n";
  out += usage(*app);
  if (!app->get_aliases().empty()) out += "\nAliases:\n  " + withAliases(*app) + "\n";
  out += commands(*app);
  out += flagSection("Flags", shownFlags(*app));
  out += flagSection("Global Flags", inheritedFlags(*app));
  std::string examples = tree_.examples(*app);
  if (!examples.empty()) out += "\nExamples:\n" + trimmedEnd(examples) + "\n";
  out += footer(*app);
  return out;
}

}  // namespace eqo::cli
