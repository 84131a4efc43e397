// The manual pages: the renderer on a small tree, and the pages the built
// binary writes, checked against the whole command tree built in-process.
#include "cli/core/man_page.hpp"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "cli/core/version_command.hpp"
#include "identity/resolver.hpp"
#include "net/curl_http_client.hpp"
#include "oauth/browser.hpp"
#include "oauth/device_code.hpp"
#include "oauth/flow.hpp"
#include "provider/registry.hpp"
#include "support/memory_store.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::runEqoAtHome;
using eqo::testing::RunOptions;
using eqo::testing::runProgram;
using eqo::testing::TempDir;

// A fixed date and version let the test compare the .TH title line literally on whichever day it
// runs.
const ManPageHeader kHeader{"2027-01-03", "0.7.0"};

// A command body that succeeds without doing anything. Adding a command takes a run function, but
// rendering a page does not run it.
RunFn nothing() {
  return [](const ContextPtr&, const Invocation&) -> Result<> { return {}; };
}

// An unknown name gives an empty string, not an error, so the install page is asserted non-empty
// before its contents are searched.
std::string pageOf(const std::vector<ManPage>& pages, const std::string& name) {
  for (const auto& page : pages) {
    if (page.name == name) return page.roff;
  }
  return "";
}

// The expected strings are C++ literals, so each doubled backslash is one backslash in the roff
// text: "--api-addr" becomes \-\-api\-addr.
TEST(RoffEscape, KeepsTextLiteral) {
  struct Case {
    std::string text;
    std::string roff;
  };
  const std::vector<Case> cases = {
      {"--api-addr", "\\-\\-api\\-addr"}, {"C:\\path", "C:\\epath"},
      {"a \xE2\x80\x94 b", "a \\(em b"},  {"wait\xE2\x80\xA6", "wait..."},
      {"\xE2\x9C\x93", "\\[u2713]"},      {"bad \xE2\x80", "bad ??"},
      {"tab\there", "tab here"},
  };
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.text), c.roff) << c.text;
}

TEST(ManPages, RenderHelpFlagsExamplesAndReferences) {
  CommandTree tree("eqo \xE2\x80\x94 test root", "eqo test");
  CLI::App& group = tree.addGroup(tree.root(), "serve", "Run the gateway.");
  group.add_option("--addr", "status address")->type_name("ADDR")->default_str("127.0.0.1:1");
  CLI::App& install =
      tree.add(group, "install [-- serve flags]", "Install the service.", anyArgs(), nothing());
  // Fallthrough lets flags that install does not know reach its parent, so "eqo serve install
  // --addr" parses. That is why the page for install has to describe --addr as well.
  install.fallthrough();
  // The long help holds a paragraph that begins with a dot, a paragraph broken over two lines and
  // an indented block. Each needs different treatment in roff, and the expectations below check
  // them in turn.
  tree.setLongHelp(install,
                   "Install the service.\n\n.dots first and 'quotes\nfilled together\n\n"
                   "Kept as written:\n\n  eqo serve install -- --api-addr 10.0.0.1:14321");
  tree.setExamples(install,
                   "  # the service with a group API\n  eqo serve install -- --api-addr A");

  auto pages = manPages(tree, kHeader);
  std::string page = pageOf(pages, "eqo-serve-install");
  ASSERT_FALSE(page.empty());
  // The title is the page name in upper case, with its hyphens escaped like those in running text.
  EXPECT_NE(page.find(".TH \"EQO\\-SERVE\\-INSTALL\" 1 \"2027-01-03\" \"eqo 0.7.0\""),
            std::string::npos);
  EXPECT_NE(page.find(".SH NAME\neqo\\-serve\\-install \\- Install the service.\n"),
            std::string::npos);
  // The first word of the usage string belongs to the bold command path, the rest follows in plain
  // type, and "[flags]" is appended.
  EXPECT_NE(page.find(".SH SYNOPSIS\n.B eqo serve install\n[\\-\\- serve flags] [flags]\n"),
            std::string::npos);
  // roff takes a line that starts with a dot as a request and would drop the text, so the renderer
  // puts the zero-width \& in front. The apostrophe here stands in the middle of its line, where
  // roff gives it no such meaning, and stays bare.
  EXPECT_NE(page.find("\\&.dots first and 'quotes\nfilled together\n"), std::string::npos);
  // The indented line loses its two spaces and goes between .nf and .fi, which stop roff from
  // joining and refilling lines.
  EXPECT_NE(page.find(".nf\neqo serve install \\-\\- \\-\\-api\\-addr 10.0.0.1:14321\n.fi"),
            std::string::npos);
  // The parent's flag, reachable after the command's name, with its type and default.
  EXPECT_NE(page.find("\\fB\\-\\-addr\\fR \\fIADDR\\fR\nstatus address\n(default: 127.0.0.1:1)"),
            std::string::npos);
  EXPECT_NE(page.find(".SH EXAMPLES\n.PP\n.RS 4\n.nf\n# the service with a group API\n"
                      "eqo serve install \\-\\- \\-\\-api\\-addr A\n.fi\n.RE\n"),
            std::string::npos);
  // The reference points up the tree, from install to its group serve.
  EXPECT_NE(page.find(".SH SEE ALSO\n.BR eqo\\-serve (1)\n"), std::string::npos);

  std::string root = pageOf(pages, "eqo");
  // The root has no separate summary. Its title "eqo — test root" is split at the dash into the
  // name and the description.
  EXPECT_NE(root.find(".SH NAME\neqo \\- test root\n"), std::string::npos);
  EXPECT_NE(
      root.find(".B eqo serve install\nInstall the service.\nSee\n.BR eqo\\-serve\\-install (1)."),
      std::string::npos);
  for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES"}) {
    EXPECT_NE(root.find(section), std::string::npos) << section;
  }
  // No examples were set on the group, so its page must leave out the heading too, not print an
  // empty section.
  EXPECT_EQ(pageOf(pages, "eqo-serve").find(".SH EXAMPLES"), std::string::npos);
}

// The command tree exactly as the program builds it, on an empty home.
class WholeTree : public ::testing::Test {
 protected:
  // C++ initialises members in the order they are declared below, not in the order of this list.
  // home must come before env, which uses its path, and config, store, clock and http before the
  // flows, the registry and shared, which receive them. Moving a declaration can hand over an
  // object that is not built yet.
  WholeTree()
      : env({{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}}),
        io{in, out, err},
        flow(http, browser, err, oauth::kBrowserDelay, STDIN_FILENO),
        deviceFlow(http, err),
        providers(provider::defaultRegistry(config,
                                            {&http, &clock, flow.runner(), deviceFlow.runner()},
                                            provider::Endpoints::fromEnvironment(env))),
        shared{env,
               clock,
               io,
               home.file("config/eqo"),
               home.file("config/eqo/config.yaml"),
               config,
               store,
               *providers,
               http} {
    // These fields of shared are filled in before addRootCommands receives it.
    shared.runner = std::make_shared<proc::ProcessRunner>(env);
    auto resolver = std::make_shared<identity::PathResolver>(env, identity::toolsDir(env));
    shared.identities = std::make_shared<identity::Registry>(
        identity::defaultRegistry(config, shared.runner, resolver));
    shared.replacer = std::make_shared<proc::ExecReplacer>(env);
    shared.tokens = std::make_shared<provider::StoredToken>(store, clock, home.file("locks"));
    addVersionCommand(tree, {io, "test"});
    addRootCommands(tree, shared);
    tree.addAllCommands();
  }

  // Every command help lists, depth first.
  void collect(const CLI::App& app, std::vector<const CLI::App*>& commands) {
    // With an empty filter CLI11 returns every defined subcommand. The overload without arguments
    // would return those that were parsed, and nothing is parsed here.
    for (const CLI::App* sub : app.get_subcommands({})) {
      // An empty group is how CLI11 hides a command from help. Skipping it here also skips
      // everything beneath it.
      if (sub->get_group().empty()) continue;
      commands.push_back(sub);
      collect(*sub, commands);
    }
  }

  TempDir home;
  Environment env;
  SystemClock clock;
  std::istringstream in;
  std::ostringstream out, err;
  Streams io;
  config::Config config;
  eqo::testing::MemoryStore store;
  net::CurlHttpClient http;
  oauth::SystemBrowser browser{env};
  oauth::Flow flow;
  oauth::DeviceFlow deviceFlow;
  std::unique_ptr<provider::Registry> providers;
  Shared shared;
  CommandTree tree{"eqo \xE2\x80\x94 unified identity broker", "eqo test"};
};

// Returns bare file names in a set, so the comparison with the expected pages does not depend on
// directory order, and a mismatch shows both extra and lacking pages.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(WholeTree, TheBinaryWritesAPageForEveryCommandNamingEveryFlag) {
  TempDir pages;
  auto written = runEqoAtHome(home.path(), {"__manpages", pages.file("man")});
  ASSERT_EQ(written.status, 0) << written.err;

  std::vector<const CLI::App*> commands;
  collect(tree.root(), commands);
  // A lower bound on the size: if the tree came out empty, the loop below would check nothing and
  // still pass.
  ASSERT_GT(commands.size(), 30u);
  // collect starts beneath the root, so the root's own page is entered by hand.
  std::set<std::string> expected{"eqo.1"};
  const std::string root = TempDir::readFile(pages.file("man/eqo.1"));
  for (const CLI::App* command : commands) {
    std::string path = tree.commandPath(*command);
    std::string name = path;
    // The path "eqo serve install" becomes the file name eqo-serve-install.1.
    std::replace(name.begin(), name.end(), ' ', '-');
    expected.insert(name + ".1");
    // The closing newline matters: without it, ".B eqo serve" would also be found in the entry for
    // "eqo serve install".
    EXPECT_NE(root.find(".B " + path + "\n"), std::string::npos) << path;
    const std::string page = TempDir::readFile(pages.file("man/" + name + ".1"));
    ASSERT_FALSE(page.empty()) << name;
    for (const CLI::Option* option : command->get_options()) {
      // Positional arguments have no dashes to look for, so only flags are checked.
      if (option->get_positional()) continue;
      // Long names can contain hyphens and go through roffEscape, so api-addr is looked up as
      // \-\-api\-addr. Including the font changes on both sides keeps a flag from matching as part
      // of a longer one.
      for (const auto& flag : option->get_lnames()) {
        EXPECT_NE(page.find("\\fB\\-\\-" + roffEscape(flag) + "\\fR"), std::string::npos)
            << name << " --" << flag;
      }
      for (const auto& flag : option->get_snames()) {
        EXPECT_NE(page.find("\\fB\\-" + flag + "\\fR"), std::string::npos) << name << " -" << flag;
      }
    }
  }
  // Nothing else, and the build-time word stays out of every page.
  EXPECT_EQ(filesIn(pages.file("man")), expected);
  for (const auto& file : expected) {
    EXPECT_EQ(TempDir::readFile(pages.file("man/" + file)).find("manpages"), std::string::npos)
        << file;
  }
}

TEST_F(WholeTree, ManRendersEveryPageWithoutWarnings) {
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  TempDir pages;
  ASSERT_EQ(runEqoAtHome(home.path(), {"__manpages", pages.path()}).status, 0);
  for (const auto& file : filesIn(pages.path())) {
    // Each page is rendered in a plain and in a UTF-8 locale, since a character that one of them
    // can print may raise a warning in the other.
    for (const char* locale : {"C", "C.UTF-8"}) {
      RunOptions man;
      // The fixed width makes line breaking, and any warning about it, independent of the
      // terminal.
      man.env = {{"MANWIDTH", "80"}, {"LANG", locale}, {"HOME", home.path()}};
      // With -l, man reads the given file instead of searching the installed pages for a name.
      auto rendered = runProgram({"man", "--warnings", "-l", pages.file(file)}, man);
      EXPECT_EQ(rendered.status, 0) << file;
      // A page with roff warnings can still exit with 0, so standard error has to be empty as
      // well.
      EXPECT_EQ(rendered.err, "") << file << " in " << locale;
      EXPECT_NE(rendered.out.find("NAME"), std::string::npos) << file;
    }
  }
}

}  // namespace
}  // namespace eqo::cli
