/*
 * Calls the set and list commands in process, with captured streams and a config file in a
 * temporary directory. Each call gets freshly built dependencies, so what list shows of an earlier
 * set has travelled through that file. Both streams accumulate across calls until restartStreams()
 * empties them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/identity/identity_command.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

struct IdentityRun : ::testing::Test {
  Result<> set(const std::string& handle, IdentityOptions options) {
    return testing::runCommand(runIdentitySet, deps(), options, {handle});
  }
  Result<> list(bool json) {
    return testing::runCommand(runIdentityList, deps(), IdentityOptions{.json = json}, {});
  }
  IdentityDeps deps() { return {streams.io, home.file("config.yaml")}; }
  void restartStreams() {
    streams.out.str("");
    streams.err.str("");
  }

  testing::TempDir home;
  testing::CommandStreams streams;
};

TEST_F(IdentityRun, ListOfNoBindingsSaysHowToAddOne) {
  ASSERT_TRUE(list(false));
  EXPECT_EQ(streams.out.str(),
            "No identity bindings. Add one: eqo identity set whatsapp:<label> --account <name>\n");
  ASSERT_TRUE(list(true));
  // The plain listing is still in the buffer, so the text up to the first newline is cut off: "No
  // identity…\n[]\n" leaves "[]\n".
  EXPECT_EQ(streams.out.str().substr(streams.out.str().find('\n') + 1), "[]\n");
}

TEST_F(IdentityRun, ListShowsWhatSetWroteInHandleOrderAndProbesNothing) {
  ASSERT_TRUE(set("whatsapp:biz", {.account = "personal"}));
  ASSERT_TRUE(set("github:me", {.login = "octocat"}));
  // Drops whatever the two set calls printed; the JSON parse below needs the listing alone.
  restartStreams();

  ASSERT_TRUE(list(true));
  auto bindings = nlohmann::json::parse(streams.out.str());
  ASSERT_EQ(bindings.size(), 2u);
  // github:me was added second but comes first, so the order is by handle and not by insertion.
  EXPECT_EQ(bindings[0]["handle"], "github:me");
  EXPECT_EQ(bindings[0]["login"], "octocat");
  EXPECT_EQ(bindings[1]["handle"], "whatsapp:biz");
  EXPECT_EQ(bindings[1]["account"], "personal");
  EXPECT_EQ(streams.err.str(), "");

  restartStreams();
  ASSERT_TRUE(list(false));
  EXPECT_NE(streams.out.str().find("whatsapp:biz"), std::string::npos);
  EXPECT_EQ(streams.err.str(),
            "config only; no state was probed. Run `eqo accounts` for what the owning tool "
            "reports.\n");
}

}  // namespace
}  // namespace eqo::cli
