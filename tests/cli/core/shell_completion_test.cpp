// Completion in real shells: bash, zsh and fish load the script that
// `eqo completion` prints and ask the built binary for candidates.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "support/run_program.hpp"
#include "support/shell_completion.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::runEqo;
using eqo::testing::RunOptions;
using eqo::testing::RunResult;
using eqo::testing::ShellCompletion;
using eqo::testing::TempDir;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// One entry for each kind of handle. The microsoft section is offered under the prefix "ms", as
// ms:corp, and the account and login values return in the descriptions, such as "gh login
// octocat".
constexpr const char* kConfig = R"(google:
    work:
        client_id: id-1
microsoft:
    corp:
        client_id: id-2
whatsapp:
    biz:
        account: personal
github:
    me:
        login: octocat
)";

// Each test starts with its own configuration and its own working directory. The scripts call back
// into the binary, so both the shell and the binary must see the same home.
class CompletionInShells : public ::testing::Test {
 protected:
  CompletionInShells() {
    home.write("config/eqo/config.yaml", kConfig);
    // The two names share only their first letter, so "bun" and "bo" each select one of them,
    // while "b" would match both.
    work.write("bundle.eqo", "x");
    work.write("body.json", "{}");
  }

  // Takes the script from the binary itself and returns it with the working directory and
  // environment in which the shell will run it. A failed `eqo completion` is reported here, where
  // the cause is still visible.
  ShellCompletion shell(const std::string& name) {
    RunOptions options;
    options.env = environment();
    RunResult script = runEqo({"completion", name}, options);
    EXPECT_EQ(script.status, 0) << script.err;
    return {script.out, work.path(), environment()};
  }

  // Both variables point into the temporary home, so a configuration belonging to whoever runs the
  // tests does not add handles to the replies.
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}};
  }

  // "value" of "value<TAB>description".
  static std::vector<std::string> values(const std::vector<std::string>& lines) {
    // Keeps the first occurrence of each value in the order offered and drops repeats.
    std::vector<std::string> out;
    for (const auto& line : lines) {
      // A line without a tab is kept whole: find returns npos, and substr then runs to the end of
      // the line.
      std::string value = line.substr(0, line.find('\t'));
      if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    }
    return out;
  }

  TempDir home;
  TempDir work;  // the shells' working directory: a file name here shows file completion
};

TEST_F(CompletionInShells, BashCompletesCommandsHandlesScopesAndFilesFromTheBinary) {
  if (!eqo::testing::haveShell("bash")) GTEST_SKIP() << "bash is not installed";
  ShellCompletion bash = shell("bash");
  // No readline fallback to file names: files only where the binary says so.
  EXPECT_EQ(eqo::testing::bashCompleteSpec(bash), "complete -F _eqo eqo\n");
  struct Case {
    // The command line as bash splits it. The last word is the one being completed, and an empty
    // last word means that the cursor stands after a space.
    std::vector<std::string> words;
    // Written in sorted order, because the reply is sorted before the comparison. An empty list
    // means that nothing may be offered, not even the files in the working directory, as for
    // `accounts`, which is given no candidates.
    std::vector<std::string> expected;
  } cases[] = {
      {{"eqo", "lo"}, {"login", "logout"}},
      {{"eqo", "w"}, {"wa", "whatsapp", "with"}},
      {{"eqo", "wa", "ch"}, {"chats"}},
      {{"eqo", "login", ""}, {"github:me", "google:work", "ms:corp", "whatsapp:biz"}},
      {{"eqo", "with", ""}, {"github:me", "whatsapp:biz"}},
      // bash splits at ':' and '=': the reply continues the split-off part
      {{"eqo", "login", "google", ":", "w"}, {"work"}},
      {{"eqo", "call", "ms", ":", "corp", "--scope", "Mail.Rea"}, {"Mail.Read", "Mail.ReadWrite"}},
      {{"eqo", "login", "google:work", "--scope", "=", "gmail.r"}, {"gmail.readonly"}},
      {{"eqo", "completion", ""}, {"bash", "fish", "zsh"}},
      {{"eqo", "scopes", ""}, {"google", "ms"}},
      {{"eqo", "completion", "--h"}, {"--help"}},
      {{"eqo", "import", "bun"}, {"bundle.eqo"}},
      {{"eqo", "call", "google:work", "POST", "https://x", "--body-file", "bo"}, {"body.json"}},
      {{"eqo", "wa", "attachment", "c", "m", "-o", "bun"}, {"bundle.eqo"}},
      {{"eqo", "__"}, {}},
      {{"eqo", "accounts", ""}, {}},
  };
  for (const auto& c : cases) {
    auto reply = eqo::testing::bashComplete(bash, c.words);
    std::sort(reply.begin(), reply.end());
    EXPECT_EQ(reply, c.expected) << ::testing::PrintToString(c.words);
  }
}

TEST_F(CompletionInShells, ZshOffersCandidatesWithDescriptions) {
  if (!eqo::testing::haveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  ShellCompletion zsh = shell("zsh");
  // The zsh and fish helpers take the line as typed up to the cursor. "eqo lo" completes a started
  // word, while a trailing space, as in "eqo login ", asks for the next one.
  auto commands = eqo::testing::zshComplete(zsh, "eqo lo");
  EXPECT_THAT(values(commands), UnorderedElementsAre("login", "logout"));
  // The value and its description must be in the same candidate, so both substrings are required
  // of one element.
  EXPECT_THAT(commands, Contains(AllOf(HasSubstr("login"), HasSubstr("Authenticate a handle"))));

  auto handles = eqo::testing::zshComplete(zsh, "eqo login ");
  EXPECT_THAT(values(handles),
              UnorderedElementsAre("google:work", "ms:corp", "whatsapp:biz", "github:me"));
  // The description of an external identity comes from its binding in the configuration, here the
  // login octocat.
  EXPECT_THAT(handles, Contains(AllOf(HasSubstr("github:me"), HasSubstr("gh login octocat"))));

  EXPECT_THAT(values(eqo::testing::zshComplete(zsh, "eqo login google:work --scope gmail.r")),
              ElementsAre("gmail.readonly"));
  // Only one of the subcommands is named, so adding others under wa does not break the test.
  EXPECT_THAT(values(eqo::testing::zshComplete(zsh, "eqo wa ")), Contains("media"));
  EXPECT_THAT(values(eqo::testing::zshComplete(zsh, "eqo export bun")), Contains("bundle.eqo"));
  EXPECT_THAT(values(eqo::testing::zshComplete(zsh, "eqo completion ")),
              UnorderedElementsAre("bash", "zsh", "fish"));
}

TEST_F(CompletionInShells, FishOffersCandidatesWithDescriptions) {
  if (!eqo::testing::haveShell("fish")) GTEST_SKIP() << "fish is not installed";
  ShellCompletion fish = shell("fish");
  auto commands = eqo::testing::fishComplete(fish, "eqo lo");
  EXPECT_THAT(values(commands), UnorderedElementsAre("login", "logout"));
  // Whole candidates are compared for fish, with the tab that separates the value from its
  // description.
  EXPECT_THAT(commands, Contains("login\tAuthenticate a handle: OAuth for provider:label, pairing "
                                 "for an external identity."));
  EXPECT_THAT(values(eqo::testing::fishComplete(fish, "eqo w")), Contains("wa"));
  // `with` offers the two external identities and leaves out google:work and ms:corp, although
  // `login` offers all four.
  EXPECT_THAT(
      eqo::testing::fishComplete(fish, "eqo with "),
      UnorderedElementsAre("whatsapp:biz\twacli account personal", "github:me\tgh login octocat"));
  EXPECT_THAT(values(eqo::testing::fishComplete(fish, "eqo call google:work --scope drive.r")),
              ElementsAre("drive.readonly"));
  // An exact match: body.json also lies in the working directory but does not start with "bun".
  EXPECT_THAT(values(eqo::testing::fishComplete(fish, "eqo import bun")),
              ElementsAre("bundle.eqo"));
  EXPECT_THAT(values(eqo::testing::fishComplete(fish, "eqo call google:work GET u -o bo")),
              ElementsAre("body.json"));
  // The working directory holds bundle.eqo, so a fallback to file names would show up in these two
  // replies.
  EXPECT_THAT(eqo::testing::fishComplete(fish, "eqo scopes "), Not(Contains("bundle.eqo")));
  EXPECT_THAT(eqo::testing::fishComplete(fish, "eqo login "), Not(Contains("bundle.eqo")));
}

// Only what the configuration file names: without one there is nothing to
// offer, and never a file name instead.
TEST_F(CompletionInShells, WithoutAConfigurationNoHandlesAndNoFiles) {
  if (!eqo::testing::haveShell("bash")) GTEST_SKIP() << "bash is not installed";
  ::unlink(home.file("config/eqo/config.yaml").c_str());
  // The script is printed after the configuration has been removed, so this also checks that `eqo
  // completion` works without one.
  ShellCompletion bash = shell("bash");
  EXPECT_THAT(eqo::testing::bashComplete(bash, {"eqo", "login", ""}), IsEmpty());
  // Shell names do not depend on the configuration. Both files in the working directory also start
  // with "b", so a reply of "bash" alone shows that file names stay out.
  EXPECT_THAT(eqo::testing::bashComplete(bash, {"eqo", "completion", "b"}), ElementsAre("bash"));
}

TEST_F(CompletionInShells, TheCompletionCommandIsHiddenFromHelp) {
  RunOptions options;
  options.env = environment();
  EXPECT_EQ(runEqo({"help"}, options).out.find("__complete"), std::string::npos);
  // Asking for help on the hidden command gives the same answer as a topic that does not exist.
  EXPECT_EQ(runEqo({"help", "__complete"}, options).err, "unknown help topic \"__complete\"\n");
  // Hidden does not mean disabled: the command still runs when called by name. The last argument
  // is the word being completed, here empty, and each candidate is printed as value, tab and
  // description, followed by a line with a lone colon.
  RunResult direct = runEqo({"__complete", "scopes", ""}, options);
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(direct.out, "google\tGoogle\nms\tMicrosoft\n:\n");
}

}  // namespace
}  // namespace eqo::cli
