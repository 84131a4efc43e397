// Every command's help, read through the built binary: one layout, value
// types and defaults of flags, examples, and the exit-status topic.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::runEqoAtHome;
using eqo::testing::RunResult;
using eqo::testing::TempDir;

class Help : public ::testing::Test {
 protected:
  RunResult eqo(const std::vector<std::string>& args) { return runEqoAtHome(home.path(), args); }

  // The command paths listed under "Available Commands:", recursively.
  void collect(const std::vector<std::string>& path, std::vector<std::vector<std::string>>& out) {
    // Asks for the help of one path, then calls itself for each name listed there, so parents
    // enter out before their children.
    std::vector<std::string> args = path;
    args.push_back("--help");
    RunResult result = eqo(args);
    auto start = result.out.find("Available Commands:\n");
    // A command without subcommands has no such section, which ends the recursion.
    if (start == std::string::npos) return;
    // Stops at the first blank line, so indented rows of later sections, such as flags, are not
    // taken for commands. Without a blank line the count is too large and substr takes the rest.
    std::string section = result.out.substr(start, result.out.find("\n\n", start) - start);
    re2::StringPiece listing(section);
    std::string name;
    while (RE2::FindAndConsume(&listing, R"(\n  ([a-z]+))", &name)) {
      // A copy of its own, so it stays valid when out grows during the recursive call.
      auto sub = path;
      sub.push_back(name);
      out.push_back(sub);
      collect(sub, out);
    }
  }

  TempDir home;
};

// A space goes in only once out has text, so an empty first word adds nothing, but a later empty
// word still adds its space.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST_F(Help, EveryCommandHasOneLayoutAndThoseWithArgumentsHaveExamples) {
  // Starts with one empty path, which stands for eqo itself.
  std::vector<std::vector<std::string>> commands{{}};
  collect({}, commands);
  // Makes sure the recursion found the tree; otherwise the loop could pass after checking the root
  // alone.
  ASSERT_GT(commands.size(), 40u);
  for (const auto& path : commands) {
    std::vector<std::string> args = path;
    args.push_back("--help");
    RunResult help = eqo(args);
    const std::string name = path.empty() ? "eqo" : path.back();
    const std::string& text = help.out;
    SCOPED_TRACE(joined(path) + "\n" + text);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // For the root, joined(path) is empty and the outer call gives "eqo " with a trailing space,
    // so something must follow the name in its usage line.
    EXPECT_NE(text.find("\n\nUsage:\n  " + joined({"eqo", joined(path)})), std::string::npos);
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
    EXPECT_TRUE(RE2::PartialMatch(text, "\nFlags:\n(.*\n)*  -h, --help +help for " + name + "\n"));
    EXPECT_EQ(text.find("Print this help message"), std::string::npos);
    EXPECT_FALSE(RE2::PartialMatch(text, "[A-Z]+="));
    std::string usage;
    RE2::PartialMatch(text, "\nUsage:\n  ([^\n]*)\n", &usage);
    // Finds usage lines with arguments. In "eqo version [flags]" the first bracket is that of
    // [flags], so the positions are equal and no example is required; an earlier bracket means an
    // optional argument. If neither is present, both are npos and the comparison is false.
    if (usage.find('<') != std::string::npos || usage.find('[') < usage.find("[flags]")) {
      EXPECT_TRUE(RE2::PartialMatch(text, "\nExamples:\n(  # [^\n]*\n)*  eqo "));
    }
    if (text.find("\nExamples:\n") != std::string::npos) {
      // 11 is the length of the heading with its two line breaks, so the text begins at the first
      // example line.
      std::string examples = text.substr(text.find("\nExamples:\n") + 11);
      examples = examples.substr(0, examples.find("\n\n"));
      // Each line must be a comment or a command starting with eqo, both indented by two spaces.
      EXPECT_TRUE(RE2::FullMatch(examples, "((  # [^\n]*|  eqo [^\n]*)\n?)+")) << examples;
    }
  }
}

TEST_F(Help, FlagsShowTheirValueTypeAndDefault) {
  // Each line is a pattern for one flag's row. Long flags without a short form are indented by six
  // spaces, the width of "  -o, ", so the long names line up. The last case also fixes the order
  // of two neighbouring rows under the global flags.
  struct Case {
    std::vector<std::string> command;
    std::string line;
  } cases[] = {
      {{"call"}, R"(\n      --timeout DURATION +overall request timeout \(default 1m0s\)\n)"},
      {{"call"}, R"(\n  -o, --output FILE +)"},
      {{"call"}, R"(\n      --body-file FILE +)"},
      {{"login"}, R"(\n      --port PORT +[^\n]*\(default 0\)\n)"},
      {{"login"}, R"(\n      --scope SCOPE +)"},
      {{"find"}, R"(\n      --limit N +max results per account \(default 10\)\n)"},
      {{"serve"}, R"(\n      --addr ADDR +[^\n]*\(default 127\.0\.0\.1:14320\)\n)"},
      {{"export"}, R"(\n      --only HANDLE +)"},
      {{"whatsapp", "chats"},
       R"(\nGlobal Flags:\n  -H, --handle HANDLE +[^\n]*\n      --gateway URL +)"},
  };
  for (const auto& c : cases) {
    auto args = c.command;
    args.push_back("--help");
    RunResult help = eqo(args);
    EXPECT_TRUE(RE2::PartialMatch(help.out, c.line)) << c.line << "\n" << help.out;
  }
}

TEST_F(Help, ExitStatusesHaveTheirOwnTopicNamedByTheRootHelp) {
  RunResult root = eqo({"help"});
  EXPECT_NE(root.out.find("eqo help exit-codes"), std::string::npos) << root.out;
  EXPECT_EQ(eqo({"--help"}).out, root.out);

  RunResult topic = eqo({"help", "exit-codes"});
  EXPECT_EQ(topic.status, 0);
  EXPECT_EQ(topic.err, "");
  // Covers success and the five statuses that the failure classes map to.
  for (int status = 0; status <= 5; ++status) {
    EXPECT_TRUE(RE2::PartialMatch(topic.out, "\n  " + std::to_string(status) + " +[a-z]"))
        << status << "\n"
        << topic.out;
  }
  // [^\n]* cannot cross a line break, so the number, the HTTP status and the remark must share one
  // row.
  EXPECT_TRUE(RE2::PartialMatch(topic.out, R"(\n  4 [^\n]*429[^\n]*call only)"));
  EXPECT_TRUE(RE2::PartialMatch(topic.out, R"(\n  5 [^\n]*5xx[^\n]*call only)"));
}

}  // namespace
}  // namespace eqo::cli
