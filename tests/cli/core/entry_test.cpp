// The built binary driven end to end: start-up, exit statuses, the parser's
// messages, version, help and completion.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::runEqoAtHome;
using eqo::testing::RunOptions;
using eqo::testing::runProgram;
using eqo::testing::RunResult;
using eqo::testing::TempDir;

// GoogleTest makes a new fixture for each test, so runs share a home within one test but not
// across tests.
class Binary : public ::testing::Test {
 protected:
  RunResult eqo(const std::vector<std::string>& args) { return runEqoAtHome(home.path(), args); }
  TempDir home;
};

// Commit and build time differ between builds, so the command's line is matched by pattern and the
// two flags are then compared with it exactly. A commit of seven zeros fits the pattern too.
TEST_F(Binary, VersionCommandAndFlagPrintTheSameLine) {
  RunResult command = eqo({"version"});
  RunResult flag = eqo({"--version"});
  RunResult shortFlag = eqo({"-v"});
  EXPECT_EQ(command.status, 0);
  EXPECT_TRUE(RE2::FullMatch(
      command.out,
      R"(eqo 0\.7\.0 \(commit [0-9a-f]{7}, built \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)\n)"))
      << command.out;
  EXPECT_EQ(flag.out, command.out);
  EXPECT_EQ(shortFlag.out, command.out);
  EXPECT_EQ(command.err, "");
}

// A file that cannot be read as YAML, or whose browser section could not be
// written back (an alias inside itself), stops every command cleanly.
TEST_F(Binary, BrokenConfigStopsEveryCommand) {
  for (const std::string yaml : {"google: [unclosed\n", "browser: &a\n    x: *a\n"}) {
    home.write("config/eqo/config.yaml", yaml);
    // Even version and help are refused, and the identity command shows the same for one that
    // would change the configuration.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"version"}, {"help"}, {"identity", "set", "github:me", "--login", "me"}}) {
      RunResult result = eqo(args);
      EXPECT_EQ(result.status, 1) << yaml;
      // Only the prefix with the path is fixed; the rest depends on what was wrong with the file.
      EXPECT_TRUE(
          result.err.starts_with("config: parse " + home.file("config/eqo/config.yaml") + ": "))
          << result.err;
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_F(Binary, ParserErrorsAreOneLineWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    // Compared in full, final newline included, so extra usage text after the message would fail
    // the test.
    std::string err;
  } cases[] = {
      {{"bogus"}, "unknown command \"bogus\" for \"eqo\"\n"},
      {{"--bogus"}, "unknown flag: --bogus\n"},
      {{"version", "--json"}, "unknown flag: --json\n"},
      {{"version", "extra"}, "unknown command \"extra\" for \"eqo version\"\n"},
      {{"completion"}, "accepts 1 arg(s), received 0\n"},
      {{"completion", "bash", "zsh"}, "accepts 1 arg(s), received 2\n"},
      {{"completion", "tcsh"}, "unsupported shell \"tcsh\": use bash, zsh or fish\n"},
  };
  for (const auto& c : cases) {
    RunResult result = eqo(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Binary, HelpListsCommandsAlphabetically) {
  RunResult result = eqo({"help"});
  EXPECT_EQ(result.status, 0);
  // The line break, two spaces and trailing space pick out a row of the list, not a mention of the
  // word elsewhere.
  auto completion = result.out.find("\n  completion ");
  auto version = result.out.find("\n  version ");
  // npos is the largest position, so without these checks a missing version row would pass the
  // comparison below.
  ASSERT_NE(completion, std::string::npos) << result.out;
  ASSERT_NE(version, std::string::npos);
  EXPECT_LT(completion, version);
  EXPECT_EQ(eqo({"version", "--help"}).out, eqo({"help", "version"}).out);
  EXPECT_EQ(eqo({"help", "nothing"}).status, 1);
}

// A run builds only the command it names: each one, built alone, must read
// as it does in the whole tree.
TEST_F(Binary, EveryCommandBuiltAloneHelpsAsInTheWholeTree) {
  RunResult all = eqo({"help"});
  ASSERT_EQ(all.status, 0);
  // wa is put in by hand, so it is tested whether or not the list shows it.
  std::vector<std::string> names{"wa"};
  const std::string commands = all.out.substr(all.out.find("Available Commands:"));
  // A view that moves forward with each match and owns no text, so commands must outlive it. Each
  // match ends at the space after the name, leaving the line break that the next row needs.
  re2::StringPiece listing(commands);
  std::string name;
  while (RE2::FindAndConsume(&listing, R"(\n  ([a-z]+) )", &name)) names.push_back(name);
  // Guards against a list that could not be read, where the loop would check little more than wa
  // and still pass.
  ASSERT_GT(names.size(), 20u) << all.out;
  for (const auto& command : names) {
    if (command == "help") continue;
    RunResult alone = eqo({command, "--help"});
    EXPECT_EQ(alone.status, 0) << command;
    EXPECT_EQ(alone.out, eqo({"help", command}).out) << command;
  }
}

TEST_F(Binary, BashCompletionIsValidAndCompletesCommands) {
  RunResult script = eqo({"completion", "bash"});
  ASSERT_EQ(script.status, 0);
  home.write("eqo.bash", script.out);
  RunOptions options;
  options.env = {{"HOME", home.path()}};
  // Plays the part of the shell: COMP_WORDS holds the typed line and COMP_CWORD the index of the
  // word to complete, so 1 points at "comp" and 2 at "--h". The commands are joined with &&, so a
  // script that fails to load ends the run with a nonzero status.
  RunResult completed = runProgram(
      {"bash", "-c",
       "source " + home.file("eqo.bash") +
           " && COMP_WORDS=(eqo comp) COMP_CWORD=1 && _eqo && echo \"${COMPREPLY[*]}\" && "
           "COMP_WORDS=(eqo completion --h) COMP_CWORD=2 && _eqo && echo \"${COMPREPLY[*]}\""},
      options);
  EXPECT_EQ(completed.status, 0) << completed.err;
  EXPECT_EQ(completed.out, "completion\n--help\n");
}

// Only the text of the scripts is examined, so neither shell has to be installed.
TEST_F(Binary, ZshAndFishCompletionAskTheBinary) {
  RunResult zsh = eqo({"completion", "zsh"});
  RunResult fish = eqo({"completion", "fish"});
  ASSERT_EQ(zsh.status, 0);
  ASSERT_EQ(fish.status, 0);
  EXPECT_TRUE(zsh.out.starts_with("#compdef eqo\n"));
  // Both ask the binary for candidates (see shell_completion_test.cpp).
  EXPECT_NE(zsh.out.find("__complete"), std::string::npos);
  EXPECT_NE(fish.out.find("complete -c eqo -f -a '(__eqo_complete)'"), std::string::npos)
      << fish.out;
}

}  // namespace
}  // namespace eqo::cli
