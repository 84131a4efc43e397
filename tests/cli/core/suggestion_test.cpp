// Mistyped commands and flags: the parser's one-line message names the
// closest command or flag.
#include <gtest/gtest.h>

#include "cli/core/suggestion.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::runEqoAtHome;
using eqo::testing::RunResult;
using eqo::testing::TempDir;

TEST(ClosestMatch, PrefersAUniquePrefixThenTheNearestNameWithinTwoEdits) {
  // "login" and "logout" share the prefix "lo", and "wa" is short enough to lie within two edits
  // of many short words. The cases lean on both.
  const std::vector<std::string> names{"accounts", "call", "login", "logout", "wa", "whatsapp"};
  // "acc" and "whats" are more than two edits from their answers and get them as unique prefixes.
  // "lo" starts two names and gets nothing. "x" is two edits from "wa" and still gets nothing, so
  // distance alone does not decide for very short words. "bogus" is three edits from "login", and
  // an exact name needs no suggestion.
  struct Case {
    std::string word;
    std::string expected;
  } cases[] = {
      {"logni", "login"},
      {"acounts", "accounts"},
      {"acc", "accounts"},
      {"whats", "whatsapp"},
      {"Login", "login"},
      {"lo", ""},
      {"x", ""},
      {"bogus", ""},
      {"login", ""},
      {"", ""},
      {std::string(500, 'a'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(closestMatch(c.word, names), c.expected) << c.word;
}

// Runs the real binary on an empty home, so the messages do not depend on a configuration.
class Typo : public ::testing::Test {
 protected:
  RunResult eqo(const std::vector<std::string>& args) { return runEqoAtHome(home.path(), args); }
  TempDir home;
};

TEST_F(Typo, CommandsSubcommandsAndFlagsGetASuggestionOnTheSameLine) {
  // The messages name the command by its full path, so "wa chat" is reported under "eqo whatsapp".
  // An unknown flag is quoted with its value, as in --timout=5s, but the suggestion is the bare
  // flag.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"logni", "google:work"},
       "unknown command \"logni\" for \"eqo\" (did you mean \"login\"?)\n"},
      {{"acounts"}, "unknown command \"acounts\" for \"eqo\" (did you mean \"accounts\"?)\n"},
      {{"acc"}, "unknown command \"acc\" for \"eqo\" (did you mean \"accounts\"?)\n"},
      {{"identity", "sett", "github:me"},
       "unknown command \"sett\" for \"eqo identity\" (did you mean \"set\"?)\n"},
      {{"wa", "chat"}, "unknown command \"chat\" for \"eqo whatsapp\" (did you mean \"chats\"?)\n"},
      {{"serve", "statsu"},
       "unknown command \"statsu\" for \"eqo serve\" (did you mean \"status\"?)\n"},
      {{"login", "--forse", "google:work"}, "unknown flag: --forse (did you mean \"--force\"?)\n"},
      {{"call", "--timout=5s", "google:work", "GET", "https://x"},
       "unknown flag: --timout=5s (did you mean \"--timeout\"?)\n"},
      {{"whatsapp", "chats", "--gatewy", "http://127.0.0.1:1"},
       "unknown flag: --gatewy (did you mean \"--gateway\"?)\n"},
      {{"bogus"}, "unknown command \"bogus\" for \"eqo\"\n"},
      {{"login", "--zzz", "google:work"}, "unknown flag: --zzz\n"},
      {{"call", "-x", "google:work", "GET", "https://x"}, "unknown flag: -x\n"},
  };
  for (const auto& c : cases) {
    RunResult result = eqo(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    // Comparing the whole text shows that no usage help follows the line.
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace eqo::cli
