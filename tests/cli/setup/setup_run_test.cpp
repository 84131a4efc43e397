/*
 * Drives the reset path of setup inside the test process, with scripted answers and a
 * configuration file in a temporary directory. Each run ends in an error: a refusal aborts, and a
 * confirmed reset empties the file and then reports that interactive setup is retired. What tells
 * the cases apart is the message and what is left in the file.
 */
#include <gtest/gtest.h>

#include "cli/core/command_error.hpp"
#include "cli/setup/setup_command.hpp"
#include "support/command_harness.hpp"
#include "support/strict_runner.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kConfiguredClient = "google:\n    work:\n        client_id: x\n";
constexpr const char* kResetPrompt = "Delete existing config.yaml and start fresh? [y/N]: ";
constexpr const char* kRetired =
    "interactive setup is deprecated; use the JSON path: eqo setup <provider> --json "
    "--account=<email>";

// `eqo setup --reset` run in this process against a configuration file in a
// temporary directory; the strict runner proves that no tool is started.
struct SetupResetRun : ::testing::Test {
  Result<> reset(testing::CommandStreams& streams) {
    SetupDeps deps{env, clock, streams.io, home.file("config.yaml"), runner};
    return testing::runCommand(runSetup, deps, SetupOptions{.reset = true}, {});
  }

  testing::TempDir home;
  Environment env;
  SystemClock clock;
  testing::StrictRunner runner;
};

TEST_F(SetupResetRun, OnlyAYesEmptiesTheConfiguration) {
  struct Case {
    std::string answer;
    std::string message;
    std::string config;
  };
  // End of input counts as no. An answer is trimmed and compared without regard to case, so "  Yes
  // " is accepted, but extra words make it a no.
  const std::vector<Case> cases{
      {"", "aborted", kConfiguredClient},
      {"n\n", "aborted", kConfiguredClient},
      {"yes please\n", "aborted", kConfiguredClient},
      {"  Yes \n", kRetired, "{}\n"},
      {"y\n", kRetired, "{}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The file is written anew for every row, because an accepted answer leaves only an empty
    // mapping behind.
    home.write("config.yaml", kConfiguredClient);
    testing::CommandStreams streams(c.answer);
    auto run = reset(streams);
    ASSERT_FALSE(run);
    EXPECT_EQ(exitStatus(run.error()), 1);
    EXPECT_EQ(run.error().message(), c.message);
    EXPECT_EQ(streams.out.str(), kResetPrompt);
    EXPECT_EQ(home.read("config.yaml"), c.config);
  }
}

TEST_F(SetupResetRun, AnUnreadableConfigurationStopsBeforeTheQuestion) {
  const std::string broken = "google: [unclosed\n";
  home.write("config.yaml", broken);
  // A yes is ready on the input, so an untouched file shows that the parse error came first, not
  // that consent was lacking.
  testing::CommandStreams streams("y\n");
  auto run = reset(streams);
  ASSERT_FALSE(run);
  EXPECT_EQ(exitStatus(run.error()), 1);
  EXPECT_EQ(run.error().message().rfind("config: parse " + home.file("config.yaml"), 0), 0u)
      << run.error().message();
  EXPECT_EQ(streams.out.str(), "");
  EXPECT_EQ(home.read("config.yaml"), broken);
}

}  // namespace
}  // namespace eqo::cli
