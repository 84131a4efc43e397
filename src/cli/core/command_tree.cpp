/*
 * Builds the command line on CLI11 and keeps, beside the CLI::App of a command, an entry with what
 * the parser does not hold, such as the argument rule and the run function. execute() splits the
 * words at "--", has addDeferred() register the commands the first word may need, parses, and then
 * runs the deepest command selected. A parse failure goes through translate(), which turns
 * leftover words into messages about unknown commands or flags. Entries are keyed by the address
 * of the CLI::App, so a command must be added before its examples can be set.
 */
#include "cli/core/command_tree.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/core/help_format.hpp"
#include "cli/core/help_topics.hpp"
#include "cli/core/suggestion.hpp"
#include "util/quote.hpp"

namespace eqo::cli {
namespace {

std::string nameOf(std::string_view use) {
  return std::string(use.substr(0, use.find(' ')));
}

std::string argsOf(std::string_view use) {
  auto space = use.find(' ');
  return space == std::string_view::npos ? "" : std::string(use.substr(space + 1));
}

// The names a mistyped subcommand of `app` may have meant: every shown
// command with its aliases.
std::vector<std::string> commandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    names.push_back(sub->get_name());
    for (const auto& alias : sub->get_aliases()) names.push_back(alias);
  }
  return names;
}

// The long flags valid at `app`: its own, and its parents' where it lets
// them through.
std::vector<std::string> flagNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* option : a->get_options()) {
      if (option->get_positional()) continue;
      for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    }
    if (!a->get_fallthrough()) break;
  }
  return names;
}

std::string unknownCommand(const std::string& word, const CLI::App& app, const std::string& path) {
  return fmt::format("unknown command {} for {}{}", quote(word), quote(path),
                     didYouMean(word, commandNames(app)));
}

// Only long flags get a suggestion: any one-letter flag is one edit away
// from every other.
std::string unknownFlag(const std::string& word, const CLI::App& app) {
  std::string suggestion;
  // Only the part before "=" is compared: "--jsn=1" is looked up as "--jsn", so its value does not
  // count as a difference.
  if (word.starts_with("--"))
    suggestion = didYouMean(word.substr(0, word.find('=')), flagNames(app));
  return fmt::format("unknown flag: {}{}", word, suggestion);
}

}  // namespace

// Called without a filter, get_subcommands() returns what the last parse selected, while
// get_subcommands({}) elsewhere lists all that are registered. With at most one subcommand per
// level, front() is the whole selection.
CLI::App& selectedCommand(CLI::App& root) {
  CLI::App* current = &root;
  for (;;) {
    auto selected = current->get_subcommands();
    if (selected.empty()) return *current;
    current = selected.front();
  }
}

CommandTree::CommandTree(std::string rootShort, std::string versionLine)
    : root_(std::make_unique<CLI::App>(rootShort, "eqo")), versionLine_(std::move(versionLine)) {
  root_->formatter(std::make_shared<HelpFormatter>(*this));
  root_->set_help_flag("-h,--help", "help for eqo");
  root_->set_version_flag("-v,--version", versionLine_, "version for eqo");
  root_->require_subcommand(0, 1);
  // The root and the groups have no run function; the group mark makes execute() return before it
  // would call one.
  entries_[root_.get()] = Entry{"eqo", noArgs(), nullptr, {}, true};

  // execute() recognises this command by name and parent and calls runHelpCommand() for it, so the
  // function registered here has nothing to do.
  CLI::App& help = add(*root_, "help [command]", "Help about any command", anyArgs(),
                       [](const ContextPtr&, const Invocation&) -> Result<> { return {}; });
  setExamples(help, "  eqo help login\n  eqo help whatsapp send\n  eqo help exit-codes\n");
}

CLI::App& CommandTree::add(CLI::App& parent, std::string_view use, std::string shortText,
                           ArgRule rule, RunFn run) {
  CLI::App* app = parent.add_subcommand(nameOf(use), std::move(shortText));
  app->set_help_flag("-h,--help", "help for " + app->get_name());
  app->require_subcommand(0, 1);
  // CLI11 keeps a reference to entry.positionals and writes the parsed words there. It stays valid
  // because a std::map does not move its elements when others are inserted.
  Entry& entry = entries_[app];
  entry = Entry{std::string(use), rule, std::move(run), {}, false};
  // The option accepts any number of words so that checkArgs() judges the count and words the
  // message. A command that takes no words gets no option, so CLI11 reports a stray one as left
  // over.
  if (rule.max != 0) {
    app->add_option("args", entry.positionals)->expected(0, -1)->group("");
  }
  return *app;
}

CLI::App& CommandTree::addGroup(CLI::App& parent, std::string_view use, std::string shortText) {
  CLI::App* app = parent.add_subcommand(nameOf(use), std::move(shortText));
  app->set_help_flag("-h,--help", "help for " + app->get_name());
  app->require_subcommand(0, 1);
  entries_[app] = Entry{std::string(use), noArgs(), nullptr, {}, true};
  return *app;
}

void CommandTree::defer(std::vector<std::string> names, std::function<void()> add,
                        bool needsWholeTree) {
  deferred_.push_back({std::move(names), std::move(add), needsWholeTree});
}

void CommandTree::addDeferred(const std::vector<std::string>& words) {
  auto first = std::find_if(words.begin(), words.end(),
                            [](const std::string& word) { return !word.starts_with("-"); });
  auto named = [&](const Deferred& deferred) {
    return first != words.end() &&
           std::find(deferred.names.begin(), deferred.names.end(), *first) != deferred.names.end();
  };
  // If a deferral lists "login", the words "login google:work" run that one alone. A mistyped
  // "logn" matches none, so everything is added and the suggestion can draw on all the names.
  const bool some = std::any_of(deferred_.begin(), deferred_.end(), named);
  const bool whole = std::any_of(deferred_.begin(), deferred_.end(),
                                 [&](const Deferred& d) { return named(d) && d.needsWholeTree; });
  // A command registered up front (version) needs nothing more; help needs
  // every command it may describe.
  auto subcommands = root_->get_subcommands({});
  const bool builtIn = !some && first != words.end() && *first != "help" &&
                       std::any_of(subcommands.begin(), subcommands.end(),
                                   [&](const CLI::App* sub) { return sub->check_name(*first); });
  for (auto& deferred : deferred_) {
    if (builtIn) break;
    if (whole || !some || named(deferred)) deferred.add();
  }
  // Emptied whether or not anything was added, so a second parse cannot register a command twice;
  // a command skipped here stays out of the tree.
  deferred_.clear();
}

const CommandTree::Entry* CommandTree::findEntry(const CLI::App& app) const {
  auto it = entries_.find(&app);
  return it == entries_.end() ? nullptr : &it->second;
}

// Gives, for example, "eqo identity set". Completion compares such paths literally, so renaming a
// command also affects which handles it is offered.
std::string CommandTree::commandPath(const CLI::App& app) const {
  std::vector<std::string> names;
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) names.push_back(a->get_name());
  std::reverse(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, " "));
}

// The use text "login <handle>" becomes "eqo login <handle> [flags]". argumentSlots() in
// complete_words.cpp cuts this line up again and depends on its layout.
std::string CommandTree::useLine(const CLI::App& app) const {
  const Entry* entry = findEntry(app);
  std::string line = commandPath(app);
  if (entry != nullptr) {
    std::string args = argsOf(entry->use);
    if (!args.empty()) line += " " + args;
  }
  if (!app.get_options().empty()) line += " [flags]";
  return line;
}

std::string CommandTree::description(const CLI::App& app) const {
  const Entry* entry = findEntry(app);
  if (entry != nullptr && !entry->longHelp.empty()) return entry->longHelp;
  return app.get_description();
}

std::string CommandTree::help(const CLI::App& app) const {
  // App::help() would describe the parsed subcommand instead; ask the
  // formatter for this very command.
  return root_->get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

Result<> CommandTree::checkArgs(const CLI::App& app, const Entry& entry, std::size_t count) const {
  auto n = static_cast<int>(count);
  const ArgRule& rule = entry.rule;
  if (rule.max == 0 && n > 0) {
    return fail(Error(unknownCommand(entry.positionals.front(), app, commandPath(app))));
  }
  // From here on the tests go from special rules to the general one, so the message fits the rule.
  // With rangeArgs(1, 2) and three words only the last applies: "accepts between 1 and 2 arg(s),
  // received 3".
  if (rule.min == rule.max && n != rule.min) {
    return failf("accepts {} arg(s), received {}", rule.min, n);
  }
  if (rule.max < 0 && n < rule.min) {
    return failf("requires at least {} arg(s), only received {}", rule.min, n);
  }
  if (rule.min == 0 && rule.max > 0 && n > rule.max) {
    return failf("accepts at most {} arg(s), received {}", rule.max, n);
  }
  if (n < rule.min || (rule.max >= 0 && n > rule.max)) {
    return failf("accepts between {} and {} arg(s), received {}", rule.min, rule.max, n);
  }
  return {};
}

Error CommandTree::translate(const CLI::ParseError& error, const CLI::App& where) const {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::vector<std::string> extras;
    // CLI11 may leave unplaced words at the selected command or at a parent, so the levels are
    // read from the deepest up. Only the first word found is reported.
    for (const CLI::App* a = &where; a != nullptr; a = a->get_parent()) {
      auto remaining = a->remaining();
      extras.insert(extras.end(), remaining.begin(), remaining.end());
    }
    if (!extras.empty()) {
      const std::string& first = extras.front();
      if (first.starts_with("-")) return Error(unknownFlag(first, where));
      return Error(unknownCommand(first, where, commandPath(where)));
    }
  }
  return Error(error.what());
}

void CommandTree::setExamples(const CLI::App& app, std::string text) {
  entries_.at(&app).examples = std::move(text);
}

std::string CommandTree::examples(const CLI::App& app) const {
  const Entry* entry = findEntry(app);
  return entry == nullptr ? "" : entry->examples;
}

const CommandTree::Entry* CommandTree::wordsAsGivenCommand(
    const std::vector<std::string>& args) const {
  if (args.empty()) return nullptr;
  for (const CLI::App* sub : root_->get_subcommands({})) {
    const Entry* entry = findEntry(*sub);
    if (entry != nullptr && entry->wordsAsGiven && sub->get_name() == args.front()) return entry;
  }
  return nullptr;
}

Result<> CommandTree::runHelpCommand(const Invocation& invocation, Streams& io) const {
  // A topic is tried only for a single word and ahead of the commands, so a topic named like a
  // command would hide that command's help.
  if (invocation.args.size() == 1) {
    if (auto topic = helpTopic(invocation.args.front())) {
      io.out << *topic;
      return {};
    }
  }
  const CLI::App* target = root_.get();
  for (const auto& word : invocation.args) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands({})) {
      if (!sub->get_group().empty() && sub->check_name(word)) next = sub;
    }
    if (next == nullptr) {
      return failf("unknown help topic {}",
                   quote(fmt::format("{}", fmt::join(invocation.args, " "))));
    }
    target = next;
  }
  io.out << help(*target);
  return {};
}

Result<> CommandTree::execute(const std::vector<std::string>& args, const ContextPtr& context,
                              Streams& io) {
  // CLI11 mishandles "--" below the root, so split it off here: the words
  // after it are positional, whatever they look like.
  auto dash = std::find(args.begin(), args.end(), std::string("--"));
  std::vector<std::string> before(args.begin(), dash);
  std::vector<std::string> after;
  if (dash != args.end()) after.assign(dash + 1, args.end());

  // Has to come before the lookup below, which sees registered commands only. Passing just the
  // words before "--" keeps a later word from being taken for a command name.
  addDeferred(before);
  if (const Entry* given = wordsAsGivenCommand(args)) {
    return given->run(context, Invocation{{args.begin() + 1, args.end()}});
  }
  // CLI11 leaves the vector alone when a command gets no words, so those of an earlier parse would
  // be seen again.
  for (auto& [app, entry] : entries_) entry.positionals.clear();
  // CLI11's parse() for a vector takes words from the back, so they go in last to first: "login
  // google:work" as {"google:work", "login"}.
  std::vector<std::string> reversed(before.rbegin(), before.rend());
  // Help and version requests arrive as exceptions derived from ParseError. Their handlers must
  // stand before the general one, or "-h" would end as a failure.
  try {
    root_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    io.out << help(selectedCommand(*root_));
    return {};
  } catch (const CLI::CallForAllHelp&) {
    io.out << help(selectedCommand(*root_));
    return {};
  } catch (const CLI::CallForVersion& version) {
    io.out << version.what() << "\n";
    return {};
  } catch (const CLI::ParseError& error) {
    return fail(translate(error, selectedCommand(*root_)));
  }

  CLI::App& leaf = selectedCommand(*root_);
  Entry& entry = entryOf(leaf);
  Invocation invocation;
  invocation.args = entry.positionals;
  if (dash != args.end()) {
    // Counted before the later words are appended: "a -- b c" gives the args a, b, c and
    // argsLenAtDash 1.
    invocation.argsLenAtDash = static_cast<int>(invocation.args.size());
    invocation.args.insert(invocation.args.end(), after.begin(), after.end());
  }
  if (entry.group) {
    if (!invocation.args.empty()) {
      return fail(Error(unknownCommand(invocation.args.front(), leaf, commandPath(leaf))));
    }
    io.out << help(leaf);
    return {};
  }
  if (leaf.get_name() == "help" && leaf.get_parent() == root_.get()) {
    return runHelpCommand(invocation, io);
  }
  EQO_CHECK(checkArgs(leaf, entry, invocation.args.size()));
  return entry.run(context, invocation);
}

}  // namespace eqo::cli
