/*
 * Turns the command tree into manual pages in roff and writes them to a directory. manPages makes
 * one page for the root and one for each command that help lists; a page is the concatenation of
 * section functions, and those with nothing to say return an empty string. Text from the tree is
 * plain and goes through roffEscape, or through roffLine where it starts a line, while the
 * constant tables are written in roff and are inserted untouched. Pages refer to each other by the
 * name pageName gives, which is also the file name.
 */
#include "cli/core/man_page.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "util/files.hpp"

// The helpers have a namespace of their own: a unity build compiles this file
// together with the other command-shell sources.
namespace eqo::cli::man_pages {
namespace {

// Views into string literals, which live as long as the program; it must not be filled from
// temporary strings.
struct Described {
  std::string_view name;
  std::string_view text;
};

// Plain text, unlike the tables below: rootPage passes it through paragraphs, which does the
// escaping. A roff escape written here would show up literally.
constexpr std::string_view kOverview =
    "eqo keeps one person's logins in one place and hands them to whatever needs them: you at "
    "a terminal, your shell scripts, and automated agents that read its JSON output and exit "
    "statuses. Google and Microsoft accounts are signed in once through the browser (OAuth "
    "with PKCE); their tokens live in an encrypted vault whose key sits in the system keyring, "
    "are refreshed silently, and are used with eqo call. WhatsApp and GitHub identities stay "
    "inside their own tools (wacli, gh); eqo only prepares those tools' processes so that they "
    "act as the identity you name (eqo with whatsapp:biz -- wacli ...).";

// Inserted as roff without escaping, so no text may begin with a dot or an apostrophe, and a
// backslash starts an escape. The meanings must stay in step with exitCodesHelp.
constexpr Described kExitStatuses[] = {
    {"0", "Success. setup also exits 0 when it stops to wait for a person."},
    {"1",
     "User error, and every error that is not one of the classes below (an unknown "
     "command or flag, a wrong number of arguments, a broken config.yaml)."},
    {"2",
     "Authentication error: no stored login, a rejected refresh token, the wrong account, "
     "a missing scope, 401 after the retry; also handles that push found not healthy."},
    {"3", "Network or storage error."},
    {"4", "Throttled (call only)."},
    {"5", "Server error (call only)."},
};

// Also raw roff: "\\-" in the source is \- on the page, which prints a minus sign that can be
// copied into a shell. A plain hyphen may come out as a typographic one.
constexpr Described kEnvironment[] = {
    {"XDG_CONFIG_HOME",
     "When set and not empty, the configuration directory is $XDG_CONFIG_HOME/eqo, and the "
     "service unit is written below $XDG_CONFIG_HOME/systemd/user."},
    {"HOME", "Without XDG_CONFIG_HOME, the configuration directory is ~/.config/eqo."},
    {"EQO_MASTER_KEY",
     "The vault's master key, base64 of 32 bytes (openssl rand \\-base64 32), used instead of "
     "the system keyring; for a server without one, keep it in master.env for the service."},
    {"EQO_BUNDLE_PASSPHRASE",
     "The passphrase of export, import, push and pull bundles, instead of a prompt."},
    {"EQO_TOOL_<NAME>",
     "The path of an outside tool, such as EQO_TOOL_WACLI or EQO_TOOL_GH, searched before the "
     "tools directory and PATH."},
    {"EQO_NO_CATCHUP",
     "When not empty, skips the short wacli sync that runs before a read when no gateway keeps "
     "the store synced."},
    {"EQO_WA_GATEWAY", "The gateway address that the whatsapp command uses in gateway mode."},
    {"WA_GATEWAY_TOKEN", "The bearer token that the whatsapp command sends to a gateway."},
    {"EQO_GOOGLE_ACCOUNTS_BASE",
     "Google's authorization endpoint base (https://accounts.google.com)."},
    {"EQO_GOOGLE_OAUTH2_BASE",
     "Google's token and revocation endpoint base (https://oauth2.googleapis.com)."},
    {"EQO_GOOGLE_OPENID_BASE",
     "Google's userinfo endpoint base (https://openidconnect.googleapis.com)."},
    {"EQO_GOOGLE_PEOPLE_BASE", "Google's People API base (https://people.googleapis.com)."},
    {"EQO_GMAIL_BASE", "Gmail's API base (https://gmail.googleapis.com)."},
    {"EQO_MS_LOGIN_BASE",
     "Microsoft's identity platform base (https://login.microsoftonline.com)."},
    {"EQO_GRAPH_BASE", "Microsoft Graph's base (https://graph.microsoft.com)."},
    {"BROWSER", "The program that opens the sign-in page, instead of the desktop's default."},
    {"PATH", "Where outside tools (wacli, gh, gcloud, az, ssh, systemctl) are found."},
    {"DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR",
     "The session bus on which the system keyring (the Secret Service) is reached."},
    {"USER", "The user whose lingering serve install checks, and whom setup names."},
};

// Raw roff again. The names are relative to the configuration directory, as the introduction in
// filesSection says; the unit file outside it is added there by hand.
constexpr Described kFiles[] = {
    {"config.yaml", "OAuth client settings per provider and label; identity bindings."},
    {"cred.json",
     "Every OAuth login, AES\\-256\\-GCM encrypted; the key lives in the system keyring "
     "(service eqovault, account master\\-key) or in EQO_MASTER_KEY."},
    {"cred.json.lock, locks/",
     "Advisory locks that keep concurrent eqo processes from losing each other's updates."},
    {"features.yaml", "Scope aliases switched off per handle."},
    {"tools/", "Managed copies of outside tools, searched before PATH."},
    {"contacts.json",
     "The contact cache: every person the accounts know, with their WhatsApp chats, e\\-mail "
     "addresses and Teams ids."},
    {"setup\\-state", "The progress of an unfinished setup."},
    {"serve.token, serve\\-api.token",
     "The gateway's subscribe token and the group API's bearer token."},
    {"logs/", "The gateway's syncer output, wacli\\-<label>.log."},
    {"master.env",
     "Written by you, never by eqo: environment (such as EQO_MASTER_KEY) for the service unit."},
};

// A character outside ASCII in roff. The usual punctuation gets groff's
// names, which have ASCII renderings, so a page reads the same in the C
// locale; anything else is named by its code point.
std::string glyph(unsigned codePoint) {
  switch (codePoint) {
    case 0x2014:
      return "\\(em";
    case 0x2013:
      return "\\(en";
    case 0x2026:
      return "...";
    case 0x2018:
      return "\\(oq";
    case 0x2019:
      return "\\(cq";
    case 0x201C:
      return "\\(lq";
    case 0x201D:
      return "\\(rq";
    case 0x2192:
      return "\\(->";
    case 0x00D7:
      return "\\(mu";
    default:
      // At least four hexadecimal digits, padded with zeros, as groff expects: é, code point E9,
      // becomes \[u00E9].
      return fmt::format("\\[u{:04X}]", codePoint);
  }
}

// Appends one UTF-8 sequence starting at text[i] as a groff \[uXXXX] escape
// and returns the index after it; a malformed byte becomes "?".
std::size_t appendCodePoint(std::string_view text, std::size_t i, std::string& out) {
  // Unsigned, because a plain char may be negative here and the comparisons below would then fail.
  auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length. A stray continuation byte (0x80 to 0xBF) gets length 1 and is
  // therefore refused below. For the bytes E2 80 94 the length is 3 and the lead contributes 2;
  // the next two bytes make it 0x80 and then 0x2014, which glyph turns into \(em.
  int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  unsigned codePoint = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
  // Checked before the loop, so that a sequence cut off at the end of the text is never read past
  // it.
  bool valid = length > 1 && i + static_cast<std::size_t>(length) <= text.size();
  for (int k = 1; valid && k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    valid = (next & 0xC0u) == 0x80u;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  if (!valid) {
    out += "?";
    return i + 1;
  }
  out += glyph(codePoint);
  return i + static_cast<std::size_t>(length);
}

// A line of text that roff must not read as a request.
std::string roffLine(std::string_view text) {
  std::string escaped = roffEscape(text);
  // \& prints nothing but keeps the dot or apostrophe from being the first character: ".netrc"
  // becomes "\&.netrc". It is added after escaping, since roffEscape would turn its backslash into
  // \e.
  if (escaped.starts_with(".") || escaped.starts_with("'")) return "\\&" + escaped;
  return escaped;
}

std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  // Text made only of blanks ends here, so the search from the end below always finds something.
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes text.size() so that the piece after the last newline counts as a line. An
  // empty text yields one empty line, which the loop at the end removes, so the result is then
  // empty.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
  return lines;
}

// Lines kept as they are (examples, indented lists), indented as a block.
std::string verbatim(const std::vector<std::string>& lines) {
  // The smallest indentation of the lines that are not blank is removed from all, which keeps
  // their relative shape: lines indented by 2 and 6 end up at 0 and 4. A tab counts as one
  // character.
  std::size_t indent = std::string::npos;
  for (const auto& line : lines) {
    if (!trimmed(line).empty()) indent = std::min(indent, line.find_first_not_of(" \t"));
  }
  // Reached when there is no line with text; npos would make substr meaningless as an offset.
  if (indent == std::string::npos) indent = 0;
  std::string out = ".PP\n.RS 4\n.nf\n";
  for (const auto& line : lines) {
    if (trimmed(line).empty()) {
      // A blank line is written as a request for vertical space instead of an empty input line.
      out += ".sp\n";
    } else {
      // The cut comes before roffLine, so that a dot that moves to the front of the line is still
      // guarded.
      out += roffLine(std::string_view(line).substr(indent)) + "\n";
    }
  }
  return out + ".fi\n.RE\n";
}

// Help text as roff: paragraphs split at blank lines; a paragraph with an
// indented line is kept as it is written, any other is filled.
std::string paragraphs(std::string_view text) {
  std::string out;
  std::vector<std::string> paragraph;
  auto flush = [&] {
    if (paragraph.empty()) return;
    // One indented line is enough to keep the whole paragraph unfilled, so a list and the line
    // that introduces it stay together.
    bool indented = std::any_of(paragraph.begin(), paragraph.end(), [](const std::string& line) {
      return line.starts_with(" ") || line.starts_with("\t");
    });
    if (indented) {
      out += verbatim(paragraph);
    } else {
      out += ".PP\n";
      for (const auto& line : paragraph) out += roffLine(trimmed(line)) + "\n";
    }
    paragraph.clear();
  };
  for (const auto& line : linesOf(text)) {
    if (trimmed(line).empty()) {
      flush();
    } else {
      paragraph.push_back(line);
    }
  }
  // linesOf drops trailing blank lines, so the last paragraph has no separator after it and must
  // be flushed here.
  flush();
  return out;
}

std::string pageName(const CommandTree& tree, const CLI::App& app) {
  std::string name = tree.commandPath(app);
  // The command "eqo serve install" gets the page eqo-serve-install. Title, cross-references and
  // file name all use this form, so that a reference leads to an existing page.
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string pageReference(const CommandTree& tree, const CLI::App& app) {
  // .BR alternates bold and roman: the name is bold, "(1)" is not. The result is a request, so
  // callers must place it at the start of a line; whatever they append joins the last argument.
  return fmt::format(".BR {} (1)", roffEscape(pageName(tree, app)));
}

// The commands that help lists, alphabetically.
std::vector<const CLI::App*> listedSubcommands(const CLI::App& app) {
  // collectCommands walks through this filter as well, so a hidden command gets neither a page nor
  // a mention, and nor does anything below it.
  auto subcommands = app.get_subcommands(
      [](const CLI::App* sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
  std::sort(subcommands.begin(), subcommands.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return {subcommands.begin(), subcommands.end()};
}

void collectCommands(const CLI::App& app, std::vector<const CLI::App*>& out) {
  for (const CLI::App* sub : listedSubcommands(app)) {
    // A parent comes before its children, and siblings are in alphabetical order.
    out.push_back(sub);
    collectCommands(*sub, out);
  }
}

std::string titleLine(const CommandTree& tree, const CLI::App& app, const ManPageHeader& header) {
  std::string title = pageName(tree, app);
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The quotes make each field one argument of .TH even if it holds blanks. The date is inserted
  // as given, without escaping.
  return fmt::format(".TH \"{}\" 1 \"{}\" \"eqo {}\" \"eqo manual\"\n", roffEscape(title),
                     header.date, roffEscape(header.release));
}

std::string nameSection(const CommandTree& tree, const CLI::App& app) {
  std::string summary = app.get_description();
  // The root's text begins with its own name ("eqo — …").
  const std::string prefix = app.get_parent() == nullptr ? "eqo \xE2\x80\x94 " : "";
  // Without this the NAME line would repeat the name: "eqo \- eqo — unified identity broker". The
  // prefix has to match the start of the root's description byte for byte, or it stays.
  if (!prefix.empty() && summary.starts_with(prefix)) summary.erase(0, prefix.size());
  // The form "name \- summary" on one line is what whatis and apropos index.
  return fmt::format(".SH NAME\n{} \\- {}\n", roffEscape(pageName(tree, app)),
                     roffEscape(trimmed(summary)));
}

std::string synopsisSection(const CommandTree& tree, const CLI::App& app) {
  std::string out = ".SH SYNOPSIS\n";
  std::string path = tree.commandPath(app);
  std::string use = tree.useLine(app);
  out += fmt::format(".B {}\n", roffEscape(path));
  // Relies on the use line beginning with the command path. For "eqo completion <bash|zsh|fish>"
  // the path is set in bold and " <bash|zsh|fish>" is trimmed and follows in roman.
  if (use.size() > path.size()) out += roffLine(trimmed(use.substr(path.size()))) + "\n";
  if (!listedSubcommands(app).empty()) {
    out += fmt::format(".br\n.B {}\n[command]\n", roffEscape(path));
  }
  return out;
}

std::string descriptionSection(const CommandTree& tree, const CLI::App& app) {
  std::string out = ".SH DESCRIPTION\n" + paragraphs(tree.description(app));
  auto aliases = app.get_aliases();
  if (!aliases.empty()) {
    std::string parent = app.get_parent() != nullptr ? tree.commandPath(*app.get_parent()) : "";
    std::vector<std::string> names;
    // Aliases are shown as they would be typed, with the parent's path in front of each.
    for (const auto& alias : aliases) names.push_back(roffEscape(parent + " " + alias));
    out += fmt::format(".PP\nAlso called as {}.\n", fmt::join(names, ", "));
  }
  return out;
}

std::string optionItem(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const auto& name : option.get_snames())
    names.push_back("\\fB\\-" + roffEscape(name) + "\\fR");
  for (const auto& name : option.get_lnames()) {
    names.push_back("\\fB\\-\\-" + roffEscape(name) + "\\fR");
  }
  std::string head = fmt::format("{}", fmt::join(names, ", "));
  // Testing the maximum size, not the minimum, also shows the value type of a flag whose value may
  // be left out.
  if (option.get_type_size_max() != 0 && !option.get_type_name().empty()) {
    head += " \\fI" + roffEscape(option.get_type_name()) + "\\fR";
  }
  // The description starts a line of its own and needs the guard of roffLine; the default below
  // starts with a parenthesis and does not.
  std::string text = roffLine(trimmed(option.get_description()));
  if (!option.get_default_str().empty()) {
    text += fmt::format("\n(default: {})", roffEscape(option.get_default_str()));
  }
  // .TP takes the next line as the tag and what follows as the indented text, so the head must
  // stay on one line.
  return fmt::format(".TP\n{}\n{}\n", head, text);
}

std::vector<const CLI::Option*> flagsOf(const CLI::App& app) {
  std::vector<const CLI::Option*> flags;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_positional()) flags.push_back(option);
  }
  return flags;
}

// Two options count as the same if they share a single name; long names are compared with long
// ones and short with short.
bool sameFlag(const CLI::Option& a, const CLI::Option& b) {
  auto shared = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
    return std::any_of(x.begin(), x.end(), [&](const std::string& name) {
      return std::find(y.begin(), y.end(), name) != y.end();
    });
  };
  return shared(a.get_lnames(), b.get_lnames()) || shared(a.get_snames(), b.get_snames());
}

// Flags of the parents that a command accepts after its own name.
std::vector<const CLI::Option*> inheritedFlags(const CLI::App& app) {
  std::vector<const CLI::Option*> own = flagsOf(app);
  std::vector<const CLI::Option*> inherited;
  // Goes upwards until a command does not let flags through to its parent.
  for (const CLI::App* a = &app; a->get_fallthrough() && a->get_parent() != nullptr;
       a = a->get_parent()) {
    for (const CLI::Option* option : flagsOf(*a->get_parent())) {
      auto covered = [&](const CLI::Option* other) { return sameFlag(*option, *other); };
      // The nearest definition wins: a parent's flag is left out if the command itself or a closer
      // parent has one of the same name. This also drops a help flag that is repeated at each
      // level.
      if (std::none_of(own.begin(), own.end(), covered) &&
          std::none_of(inherited.begin(), inherited.end(), covered)) {
        inherited.push_back(option);
      }
    }
  }
  return inherited;
}

std::string optionsSection(const CLI::App& app) {
  std::string out = ".SH OPTIONS\n";
  for (const CLI::Option* option : flagsOf(app)) out += optionItem(*option);
  auto inherited = inheritedFlags(app);
  if (!inherited.empty()) {
    out += ".SS \"Options of the parent commands\"\n";
    for (const CLI::Option* option : inherited) out += optionItem(*option);
  }
  return out;
}

std::string commandItem(const CommandTree& tree, const CLI::App& app) {
  std::string text = trimmed(app.get_description());
  // The full stop ends the description as a sentence before "See" and the page reference, which
  // follow in the same paragraph.
  if (!text.empty() && !text.ends_with(".")) text += ".";
  return fmt::format(".TP\n.B {}\n{}\nSee\n{}.\n", roffEscape(tree.commandPath(app)),
                     roffLine(text), pageReference(tree, app));
}

std::string commandsSection(const CommandTree& tree, const std::vector<const CLI::App*>& commands) {
  if (commands.empty()) return "";
  std::string out = ".SH COMMANDS\n";
  // The root page passes the whole tree flattened, a command's page only its direct subcommands,
  // so the full path is printed for each.
  for (const CLI::App* command : commands) out += commandItem(tree, *command);
  return out;
}

std::string examplesSection(const CommandTree& tree, const CLI::App& app) {
  std::string text = tree.examples(app);
  auto lines = linesOf(text);
  if (lines.empty()) return "";
  // Goes to verbatim directly, bypassing paragraphs, so that command lines are never filled
  // together.
  return ".SH EXAMPLES\n" + verbatim(lines);
}

// A template over the item list, because the tables are arrays of different lengths.
std::string describedList(std::string_view heading, const auto& items, bool bold) {
  std::string out = fmt::format(".SH {}\n", heading);
  for (const Described& item : items) {
    // Names and texts of these tables are written for roff already.
    out += fmt::format(".TP\n{}{}{}\n{}\n", bold ? "\\fB" : "", item.name, bold ? "\\fR" : "",
                       item.text);
  }
  return out;
}

std::string filesSection() {
  std::string out =
      ".SH FILES\n"
      "Everything eqo writes lives in its configuration directory, $XDG_CONFIG_HOME/eqo when "
      "that variable is set, else ~/.config/eqo (directories mode 0700, files 0600):\n";
  for (const Described& item : kFiles) {
    out += fmt::format(".TP\n.I {}\n{}\n", item.name, item.text);
  }
  out +=
      ".TP\n.I ~/.config/systemd/user/eqo\\-serve.service\n"
      "The user service that eqo serve install writes.\n";
  return out;
}

std::string seeAlsoSection(const CommandTree& tree, const CLI::App& app) {
  std::vector<std::string> references;
  if (app.get_parent() != nullptr) references.push_back(pageReference(tree, *app.get_parent()));
  for (const CLI::App* sub : listedSubcommands(app)) {
    references.push_back(pageReference(tree, *sub));
  }
  if (references.empty()) return "";
  std::string out = ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < references.size(); ++i) {
    // The blank before the comma makes it a third argument of .BR, which is set directly after
    // "(1)" without a space: "eqo(1),". The last reference gets none.
    out += references[i] + (i + 1 < references.size() ? " ,\n" : "\n");
  }
  return out;
}

std::string rootPage(const CommandTree& tree, const ManPageHeader& header) {
  const CLI::App& root = tree.root();
  std::vector<const CLI::App*> commands;
  collectCommands(root, commands);
  // Only this page carries the exit statuses, the environment and the files. Its description comes
  // from kOverview, not from the text that the root help shows.
  return titleLine(tree, root, header) + nameSection(tree, root) + synopsisSection(tree, root) +
         ".SH DESCRIPTION\n" + paragraphs(kOverview) +
         ".PP\nEvery login is named by a handle provider:label, such as google:work, ms:corp, "
         "whatsapp:biz or github:me.\n" +
         commandsSection(tree, commands) + optionsSection(root) +
         describedList("EXIT STATUS", kExitStatuses, true) +
         describedList("ENVIRONMENT", kEnvironment, true) + filesSection() +
         examplesSection(tree, root) + seeAlsoSection(tree, root);
}

std::string commandPage(const CommandTree& tree, const CLI::App& app, const ManPageHeader& header) {
  return titleLine(tree, app, header) + nameSection(tree, app) + synopsisSection(tree, app) +
         descriptionSection(tree, app) + commandsSection(tree, listedSubcommands(app)) +
         optionsSection(app) + examplesSection(tree, app) + seeAlsoSection(tree, app);
}

}  // namespace
}  // namespace eqo::cli::man_pages

namespace eqo::cli {

// A backslash becomes \e, a hyphen \-, and a tab one blank; other control characters are dropped.
// "a\b-c" gives "a\eb\-c". Newlines pass through, so a caller that needs one line has to split the
// text first. A leading dot is not handled here but in roffLine.
std::string roffEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Moves the index past the whole sequence, or past one malformed byte, so the increment at
      // the end of the loop must be skipped.
      i = man_pages::appendCodePoint(text, i, out);
      continue;
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\t') {
      out += ' ';
    } else if (c == '\n' || static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
    ++i;
  }
  return out;
}

std::vector<ManPage> manPages(const CommandTree& tree, const ManPageHeader& header) {
  // The root page comes first and is added by hand, since collectCommands lists what lies below
  // the root but not the root itself.
  std::vector<ManPage> pages{{"eqo", man_pages::rootPage(tree, header)}};
  std::vector<const CLI::App*> commands;
  man_pages::collectCommands(tree.root(), commands);
  for (const CLI::App* command : commands) {
    pages.push_back(
        {man_pages::pageName(tree, *command), man_pages::commandPage(tree, *command, header)});
  }
  return pages;
}

Result<> writeManPages(const CommandTree& tree, const ManPageHeader& header,
                       const std::string& dir) {
  if (auto made = makeDirs(dir); !made) return failf("{}: {}", dir, made.error().message());
  for (const ManPage& page : manPages(tree, header)) {
    std::string path = fmt::format("{}/{}.1", dir, page.name);
    // The first failure ends the run; pages written before it stay in the directory. Each error
    // names the path it concerns.
    if (auto written = writeFileAtomic(path, page.roff, 0644); !written) {
      return failf("{}: {}", path, written.error().message());
    }
  }
  return {};
}

}  // namespace eqo::cli
