/*
 * Works out what can continue a partly typed command line. completeWords() takes the last word as
 * the one under the cursor and has walk() read those before it, which yields the command reached,
 * its positional words and a flag still waiting for its value. That state decides whether flag
 * values, flag names, subcommands or arguments are offered, and narrowed() keeps those that
 * continue the typed text. renderCompletion() then writes the result as lines for the shell. The
 * tree must already hold its commands, and the handles come from the caller, who can build them
 * with configuredHandles().
 */
#include "cli/core/complete_words.hpp"

#include <algorithm>
#include <span>

#include "base/handle.hpp"
#include "cli/core/help_format.hpp"
#include "provider/scope_aliases.hpp"

namespace eqo::cli {
namespace {

const std::vector<std::string> kOAuthProviders{"google", "ms"};
const std::vector<std::string> kIdentityKinds{"whatsapp", "github"};
const std::vector<std::string> kWhatsApp{"whatsapp"};

// A tab or line break inside a value or description would break the
// line-per-candidate protocol.
std::string oneLine(std::string text) {
  for (char& c : text) {
    // Without the cast, bytes above 0x7f would be negative where char is signed and turn into
    // spaces, which would destroy UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

void addHandle(std::vector<Candidate>& out, const std::string& provider, const std::string& label,
               std::string description) {
  std::string text = provider + ":" + label;
  // A label that does not form a valid handle is left out silently, so a configured account need
  // not appear among the candidates.
  if (parseHandle(text)) out.push_back({text, oneLine(std::move(description))});
}

std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool isShown(const CLI::App& app) {
  // CLI11 keeps option groups as subcommands without a name and hides a command by an empty group;
  // neither is a word to offer.
  return !app.get_name().empty() && !app.get_group().empty();
}

std::vector<const CLI::App*> shownSubcommands(const CLI::App& app) {
  std::vector<const CLI::App*> shown;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (isShown(*sub)) shown.push_back(sub);
  }
  return shown;
}

const CLI::App* findSubcommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : shownSubcommands(app)) {
    if (sub->check_name(word)) return sub;
  }
  return nullptr;
}

// The flags that may be given at `app`, its own and those it inherits.
std::vector<const CLI::Option*> validFlags(const CLI::App& app) {
  auto flags = shownFlags(app);
  auto inherited = inheritedFlags(app);
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  return flags;
}

// A word such as "--json=x" is looked up as "--json". Short flags written together, such as "-ab",
// match nothing, and walk() then treats them as a word that takes no value.
const CLI::Option* findFlag(const CLI::App& app, std::string_view word) {
  std::string name(word.substr(0, word.find('=')));
  for (const CLI::Option* option : validFlags(app)) {
    for (const auto& l : option->get_lnames()) {
      if (name == "--" + l) return option;
    }
    for (const auto& s : option->get_snames()) {
      if (name == "-" + s) return option;
    }
  }
  return nullptr;
}

bool takesValue(const CLI::Option& option) {
  return option.get_type_size() > 0;
}

// The positional words of a command as its use line names them: "<handle>",
// "<file|->", "[command]" …
std::vector<std::string> argumentSlots(const CommandTree& tree, const CLI::App& app) {
  std::string line = tree.useLine(app);
  std::string path = tree.commandPath(app);
  std::string rest = line.substr(std::min(line.size(), path.size()));
  std::vector<std::string> slots;
  for (auto& word : shellWords(rest)) {
    if (word != "[flags]") slots.push_back(word);
  }
  return slots;
}

std::vector<Candidate> handlesOf(const std::vector<Candidate>& handles,
                                 const std::vector<std::string>& providers) {
  std::vector<Candidate> out;
  for (const Candidate& handle : handles) {
    std::string provider = handle.value.substr(0, handle.value.find(':'));
    // An empty list lets every provider through; handleKindsFor() relies on this for login and
    // repair.
    if (providers.empty() ||
        std::find(providers.begin(), providers.end(), provider) != providers.end()) {
      out.push_back(handle);
    }
  }
  return out;
}

// Which kinds of handle a command's <handle> argument takes.
std::vector<std::string> handleKindsFor(const std::string& path) {
  if (path == "eqo login" || path == "eqo repair") return {};
  if (path == "eqo with" || path == "eqo identity set" || path == "eqo identity remove") {
    return kIdentityKinds;
  }
  // A command not named above is offered google and ms handles only, so one that takes other kinds
  // needs its path listed here.
  return kOAuthProviders;
}

std::vector<Candidate> fixedWords(std::initializer_list<const char*> values) {
  std::vector<Candidate> out;
  for (const char* value : values) out.push_back({value, ""});
  return out;
}

std::vector<Candidate> scopeAliases(const std::vector<std::string>& positionals) {
  std::string provider;
  for (const auto& word : positionals) {
    // The last handle among the words decides. After "ms:work" only the Microsoft aliases are
    // offered; without a handle both lists are.
    if (auto handle = parseHandle(word)) provider = handle->provider;
  }
  std::vector<Candidate> out;
  if (provider != "ms") {
    for (const auto& [alias, value] : provider::googleScopeAliases()) out.push_back({alias, value});
  }
  if (provider != "google") {
    for (const auto& [alias, value] : provider::microsoftScopeAliases()) {
      out.push_back({alias, "Microsoft Graph " + value});
    }
  }
  return out;
}

struct Walk {
  const CLI::App* command;
  std::vector<std::string> positionals;
  const CLI::Option* pendingFlag = nullptr;  // the word under the cursor is its value
  bool afterDash = false;
};

Walk walk(const CLI::App& root, std::span<const std::string> before) {
  Walk state{&root, {}};
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& word = before[i];
    if (word == "--") {
      state.afterDash = true;
      return state;
    }
    if (word.size() > 1 && word.starts_with("-")) {
      const CLI::Option* flag = findFlag(*state.command, word);
      // The flag's value is the next word unless it is attached with "=". If the flag is the last
      // word before the cursor, the value is what is being typed and the flag becomes pending;
      // otherwise the extra step skips the value, so that it is not read as a command or
      // positional.
      if (flag != nullptr && takesValue(*flag) && word.find('=') == std::string::npos) {
        if (i + 1 == before.size()) state.pendingFlag = flag;
        ++i;
      }
      continue;
    }
    // Subcommands are looked for only until the first positional word; after it, a word that
    // equals a command name remains an argument.
    if (state.positionals.empty()) {
      if (const CLI::App* sub = findSubcommand(*state.command, word)) {
        state.command = sub;
        continue;
      }
    }
    state.positionals.push_back(word);
  }
  return state;
}

Completion flagValues(const CLI::Option& flag, const Walk& state,
                      const std::vector<Candidate>& handles) {
  const std::string type = flag.get_type_name();
  // The type name a flag was registered with selects its values. Here there are no candidates, and
  // the files mark makes renderCompletion() end with ":files".
  if (type == "FILE" || type == "PATH") return {{}, true};
  if (type == "HANDLE") {
    // A HANDLE flag is offered google and ms accounts, except the ones called handle or via, which
    // get whatsapp accounts.
    bool whatsapp = flag.check_lname("handle") || flag.check_lname("via");
    return {handlesOf(handles, whatsapp ? kWhatsApp : kOAuthProviders)};
  }
  if (type == "PROFILES") {
    auto out = handlesOf(handles, kIdentityKinds);
    out.insert(out.begin(), {"all", "every tool-owned profile"});
    return {out};
  }
  if (type == "SCOPE") return {scopeAliases(state.positionals)};
  if (type == "SOURCES") return {fixedWords({"whatsapp", "gmail", "teams", "github"})};
  if (type == "yes") return {fixedWords({"yes"})};
  return {};
}

Completion argumentValues(const CommandTree& tree, const Walk& state,
                          const std::vector<Candidate>& handles) {
  const CLI::App& command = *state.command;
  const std::string path = tree.commandPath(command);
  // The words after help are command names, but walk() leaves them as positionals because they are
  // not subcommands of help. They are followed down the tree here, and a word that leads nowhere
  // ends the suggestions.
  if (path == "eqo help") {
    const CLI::App* target = &tree.root();
    for (const auto& word : state.positionals) {
      target = findSubcommand(*target, word);
      if (target == nullptr) return {};
    }
    Completion out;
    for (const CLI::App* sub : shownSubcommands(*target)) {
      out.candidates.push_back({sub->get_name(), sub->get_description()});
    }
    // Offered only as the first word, since runHelpCommand() looks up a topic only when it is the
    // sole one.
    if (target == &tree.root()) {
      out.candidates.push_back({"exit-codes", "Exit statuses 0-5 and what each means"});
    }
    return out;
  }
  auto slots = argumentSlots(tree, command);
  // The number of positional words already given is the index of the slot under the cursor: with
  // the slots "<handle>" and "<value>" and one word given, it is slots[1]. Once the slots are
  // filled nothing is offered.
  if (state.positionals.size() >= slots.size()) return {};
  const std::string& slot = slots[state.positionals.size()];
  // Slots are compared exactly as the use line spells them, so rewording "<handle>" in a command's
  // use text also ends its suggestions.
  if (slot == "<handle>") return {handlesOf(handles, handleKindsFor(path))};
  if (slot == "<provider>") return {{{"google", "Google"}, {"ms", "Microsoft"}}};
  if (slot == "<bash|zsh|fish>") return {fixedWords({"bash", "zsh", "fish"})};
  if (slot == "<METHOD>") return {fixedWords({"GET", "POST", "PUT", "PATCH", "DELETE"})};
  if (slot == "<file|->") return {{}, true};
  return {};
}

Completion commandsAndAliases(const CLI::App& command) {
  Completion out;
  auto byName = [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); };
  auto shown = shownSubcommands(command);
  // Only the commands are sorted; an alias stays directly behind its command and shares its
  // description.
  std::sort(shown.begin(), shown.end(), byName);
  for (const CLI::App* sub : shown) {
    out.candidates.push_back({sub->get_name(), sub->get_description()});
    for (const auto& alias : sub->get_aliases()) {
      out.candidates.push_back({alias, sub->get_description()});
    }
  }
  return out;
}

Completion flagCandidates(const CLI::App& command) {
  Completion out;
  for (const CLI::Option* option : validFlags(command)) {
    for (const auto& l : option->get_lnames()) {
      out.candidates.push_back({"--" + l, option->get_description()});
    }
    for (const auto& s : option->get_snames()) {
      out.candidates.push_back({"-" + s, option->get_description()});
    }
  }
  return out;
}

// Keeps the candidates that continue `typed`, each written after `lead`
// (the part of the word before a "=" or the last "," of a list).
Completion narrowed(Completion completion, const std::string& lead, const std::string& typed) {
  Completion out{{}, completion.files};
  for (auto& candidate : completion.candidates) {
    if (!candidate.value.starts_with(typed)) continue;
    out.candidates.push_back(
        {oneLine(lead + candidate.value), oneLine(std::move(candidate.description))});
  }
  return out;
}

bool isList(const CLI::Option& flag) {
  return flag.get_type_name() == "SCOPE" || flag.get_type_name() == "HANDLE" ||
         flag.get_type_name() == "PROFILES";
}

Completion valueOf(const CLI::Option& flag, const Walk& state,
                   const std::vector<Candidate>& handles, std::string lead, std::string typed) {
  // Only the item after the last comma is completed, and the rest moves into the lead. For a
  // SOURCES flag typed as "--x=gmail,te", the lead grows from "--x=" to "--x=gmail,", the typed
  // part is "te", and "teams" is offered as "--x=gmail,teams".
  if (isList(flag) || flag.get_type_name() == "SOURCES") {
    auto comma = typed.rfind(',');
    if (comma != std::string::npos) {
      lead += typed.substr(0, comma + 1);
      typed = typed.substr(comma + 1);
    }
  }
  return narrowed(flagValues(flag, state, handles), lead, typed);
}

}  // namespace

std::vector<Candidate> configuredHandles(const config::Config& config) {
  std::vector<Candidate> out;
  for (const auto& entry : config.google) addHandle(out, "google", entry.first, "Google account");
  for (const auto& [label, entry] : config.microsoft) {
    addHandle(out, "ms", label,
              "Microsoft account" + (entry.tenant.empty() ? "" : " (tenant " + entry.tenant + ")"));
  }
  for (const auto& [label, entry] : config.whatsapp) {
    addHandle(out, "whatsapp", label, "wacli account " + entry.account);
  }
  for (const auto& [label, entry] : config.github) {
    addHandle(out, "github", label, "gh login " + entry.login);
  }
  return out;
}

Completion completeWords(const CommandTree& tree, const std::vector<Candidate>& handles,
                         const std::vector<std::string>& words) {
  // The last word is the one being completed, and an empty string there stands for a cursor where
  // nothing is typed yet. With no words at all there is nothing to complete.
  if (words.empty()) return {};
  const std::string& current = words.back();
  Walk state = walk(tree.root(), std::span(words).first(words.size() - 1));
  if (state.afterDash) return {{}, true};
  // Tested before the leading dash, because after a flag that takes a value even a word like "-x"
  // is that value.
  if (state.pendingFlag != nullptr) return valueOf(*state.pendingFlag, state, handles, "", current);
  if (current.starts_with("-")) {
    auto equals = current.find('=');
    if (current.starts_with("--") && equals != std::string::npos) {
      const CLI::Option* flag = findFlag(*state.command, current);
      if (flag == nullptr || !takesValue(*flag)) return {};
      return valueOf(*flag, state, handles, current.substr(0, equals + 1),
                     current.substr(equals + 1));
    }
    return narrowed(flagCandidates(*state.command), "", current);
  }
  // Until a positional word is given, the current one may name a subcommand or be an argument of
  // the command itself, so both lists are offered together.
  if (state.positionals.empty() && !shownSubcommands(*state.command).empty()) {
    Completion commands = commandsAndAliases(*state.command);
    Completion arguments = argumentValues(tree, state, handles);
    commands.candidates.insert(commands.candidates.end(), arguments.candidates.begin(),
                               arguments.candidates.end());
    return narrowed(commands, "", current);
  }
  return narrowed(argumentValues(tree, state, handles), "", current);
}

std::string renderCompletion(const Completion& completion) {
  // A candidate "google" described as "Google" becomes "google", a tab, "Google" and a line break.
  // The closing ":files" or ":" line is written even without candidates. Splitting at tabs and
  // lines works because narrowed() has passed both texts through oneLine().
  std::string out;
  for (const Candidate& candidate : completion.candidates) {
    out += candidate.value;
    if (!candidate.description.empty()) out += "\t" + candidate.description;
    out += "\n";
  }
  out += completion.files ? ":files\n" : ":\n";
  return out;
}

}  // namespace eqo::cli
