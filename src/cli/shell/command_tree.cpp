#include "cli/shell/command_tree.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo::cli {
namespace {

// Prints the command's own use line in place of CLI11's generated one.
class UsageFormatter : public CLI::Formatter {
 public:
  explicit UsageFormatter(const CommandTree& tree) : tree_(tree) {}
  std::string make_usage(const CLI::App* app, std::string /*name*/) const override {
    std::string usage = "\nUsage:\n  " + tree_.useLine(*app);
    // An empty filter lists the registered subcommands; get_subcommands() without an argument
    // lists those that the last parse selected. The code here depends on that difference in
    // several places.
    if (!app->get_subcommands({}).empty()) usage += "\n  " + tree_.commandPath(*app) + " [command]";
    return usage + "\n\n";
  }

  std::string make_description(const CLI::App* app) const override {
    return tree_.description(*app) + "\n";
  }

  // Commands in alphabetical order, whatever order they were registered in.
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
    // CLI11 keeps option groups as subcommands without a name, and an empty group marks a hidden
    // command. Neither belongs in the list.
    auto subcommands = app->get_subcommands(
        [](const CLI::App* sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
    if (subcommands.empty()) return "";
    std::sort(subcommands.begin(), subcommands.end(),
              [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
    std::string out = "\nAvailable Commands:\n";
    for (const CLI::App* sub : subcommands) out += make_subcommand(sub);
    return out;
  }

 private:
  // The tree owns the root command that holds this formatter, and it can be neither copied nor
  // moved, so the reference stays valid while help is printed.
  const CommandTree& tree_;
};

// Without a space find() gives npos and substr() takes the whole text: "login <handle>" gives
// "login", "setup" gives "setup".
std::string nameOf(std::string_view use) {
  return std::string(use.substr(0, use.find(' ')));
}

std::string argsOf(std::string_view use) {
  auto space = use.find(' ');
  return space == std::string_view::npos ? "" : std::string(use.substr(space + 1));
}

}  // namespace

CLI::App& selectedCommand(CLI::App& root) {
  CLI::App* current = &root;
  for (;;) {
    // Each level allows at most one subcommand, so front() is the only one. `eqo setup google`
    // walks from the root to `setup` to `google`; with no command the root itself is returned.
    auto selected = current->get_subcommands();
    if (selected.empty()) return *current;
    current = selected.front();
  }
}

CommandTree::CommandTree(std::string rootShort, std::string versionLine)
    : root_(std::make_unique<CLI::App>(rootShort, "eqo")), versionLine_(std::move(versionLine)) {
  root_->formatter(std::make_shared<UsageFormatter>(*this));
  root_->set_version_flag("-v,--version", versionLine_, "version for eqo");
  root_->require_subcommand(0, 1);
  entries_[root_.get()] = Entry{"eqo", noArgs(), nullptr, {}, true};

  // The empty run function is only a placeholder: execute() recognises this command and calls
  // runHelpCommand() instead.
  add(*root_, "help [command]", "Help about any command", anyArgs(),
      [](const ContextPtr&, const Invocation&) -> Result<> { return {}; });
}

CLI::App& CommandTree::add(CLI::App& parent, std::string_view use, std::string shortText,
                           ArgRule rule, RunFn run) {
  CLI::App* app = parent.add_subcommand(nameOf(use), std::move(shortText));
  app->require_subcommand(0, 1);
  // CLI11 keeps a reference to `entry.positionals` below, so entries must not change their
  // address. A std::map guarantees that when later commands are inserted; a vector would not.
  Entry& entry = entries_[app];
  entry = Entry{std::string(use), rule, std::move(run), {}, false};
  if (rule.max != 0) {
    // The parser takes any number of words, so that checkArgs() can word the count errors. The
    // empty group hides the option from help, where the use line already shows the arguments.
    app->add_option("args", entry.positionals)->expected(0, -1)->group("");
  }
  return *app;
}

CLI::App& CommandTree::addGroup(CLI::App& parent, std::string_view use, std::string shortText) {
  CLI::App* app = parent.add_subcommand(nameOf(use), std::move(shortText));
  app->require_subcommand(0, 1);
  entries_[app] = Entry{std::string(use), noArgs(), nullptr, {}, true};
  return *app;
}

void CommandTree::defer(std::vector<std::string> names, std::function<void()> add,
                        bool needsWholeTree) {
  deferred_.push_back({std::move(names), std::move(add), needsWholeTree});
}

void CommandTree::addDeferred(const std::vector<std::string>& words) {
  // The first word that is not a flag is taken as the command name. The caller passes only the
  // words before "--".
  auto first = std::find_if(words.begin(), words.end(),
                            [](const std::string& word) { return !word.starts_with("-"); });
  auto named = [&](const Deferred& deferred) {
    return first != words.end() &&
           std::find(deferred.names.begin(), deferred.names.end(), *first) != deferred.names.end();
  };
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
    // A line that names a deferred command registers just that one, unless it needs the whole
    // tree. A line that names none, such as a bare `eqo`, `eqo help` or a mistyped word, registers
    // them all.
    if (whole || !some || named(deferred)) deferred.add();
  }
  // Emptied so that a second call cannot register the same names again.
  deferred_.clear();
}

const CommandTree::Entry* CommandTree::findEntry(const CLI::App& app) const {
  // Returns null for a command without an entry, which the help functions tolerate; entryOf()
  // throws instead.
  auto it = entries_.find(&app);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string CommandTree::commandPath(const CLI::App& app) const {
  std::vector<std::string> names;
  // Uses registered names, not the words typed: `eqo setup microsoft` reads "eqo setup ms".
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) names.push_back(a->get_name());
  std::reverse(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, " "));
}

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

std::string CommandTree::examples(const CLI::App& app) const {
  const Entry* entry = findEntry(app);
  return entry != nullptr ? entry->examples : "";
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
    return failf("unknown command {} for {}", quote(entry.positionals.front()),
                 quote(commandPath(app)));
  }
  // The order of these tests picks the message. exactArgs(1) with no word must stop here, or it
  // would end at the last test as "accepts between 1 and 1". rangeArgs(1, 3) with four words
  // passes the tests in between and does end there.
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
    // Starts at the deepest command and moves up to the root, so the word reported first is the
    // one left over closest to the selected command.
    for (const CLI::App* a = &where; a != nullptr; a = a->get_parent()) {
      auto remaining = a->remaining();
      extras.insert(extras.end(), remaining.begin(), remaining.end());
    }
    if (!extras.empty()) {
      const std::string& first = extras.front();
      if (first.starts_with("-")) return errorf("unknown flag: {}", first);
      return errorf("unknown command {} for {}", quote(first), quote(commandPath(where)));
    }
  }
  // Other parse errors, such as a missing option value, keep CLI11's own text.
  return Error(error.what());
}

Result<> CommandTree::runHelpCommand(const Invocation& invocation, Streams& io) const {
  const CLI::App* target = root_.get();
  for (const auto& word : invocation.args) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands({})) {
      // check_name() also accepts aliases, so `eqo help setup microsoft` finds `ms`. With no words
      // the loop is skipped and the root is described.
      if (sub->check_name(word)) next = sub;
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

  addDeferred(before);
  // A bound vector keeps its content when the line has no positional words, so words from an
  // earlier parse would otherwise stay.
  for (auto& [app, entry] : entries_) entry.positionals.clear();
  // CLI11 takes words from the back of the vector it is given, so they go in reversed.
  std::vector<std::string> reversed(before.rbegin(), before.rend());
  try {
    root_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The exception does not say which command was asked about; the parse state does. The handler
    // for ParseError must stay last, since the help and version exceptions derive from it.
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
    // For `x -- --y z` this is 1 and `args` becomes x, --y, z.
    invocation.argsLenAtDash = static_cast<int>(invocation.args.size());
    invocation.args.insert(invocation.args.end(), after.begin(), after.end());
  }
  if (entry.group) {
    // A group has no positional option, so words can get here only from behind "--".
    if (!invocation.args.empty()) {
      return failf("unknown command {} for {}", quote(invocation.args.front()),
                   quote(commandPath(leaf)));
    }
    io.out << help(leaf);
    return {};
  }
  // The parent is compared as well, so that a nested command named help would still run its own
  // function.
  if (leaf.get_name() == "help" && leaf.get_parent() == root_.get()) {
    return runHelpCommand(invocation, io);
  }
  EQO_CHECK(checkArgs(leaf, entry, invocation.args.size()));
  return entry.run(context, invocation);
}

}  // namespace eqo::cli
