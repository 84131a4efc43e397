/*
 * Runs runForget inside the test process on a store kept in memory, with both output streams
 * captured. Before each test the fixture stores google:work and google:home, so a test can tell
 * the removal of one login from the loss of both. A success is judged by the printed sentence and
 * the handle left over, a refusal by its exit status, its message and an untouched store.
 */
#include <gtest/gtest.h>

#include "cli/core/command_error.hpp"
#include "cli/oauth/forget_command.hpp"
#include "support/command_harness.hpp"
#include "support/memory_store.hpp"

namespace eqo::cli {
namespace {

vault::TokenRecord storedLogin(const std::string& provider, const std::string& label) {
  vault::TokenRecord record;
  record.provider = provider;
  record.label = label;
  record.refreshToken = "refresh-" + label;
  return record;
}

struct ForgetRun : ::testing::Test {
  void SetUp() override {
    for (const auto* label : {"work", "home"}) {
      auto record = storedLogin("google", label);
      ASSERT_TRUE(store.put(Context::background(), record));
    }
  }

  Result<> forget(const std::string& handle) {
    return testing::runCommand(runForget, ForgetDeps{store, streams.io}, ForgetOptions{}, {handle});
  }

  testing::MemoryStore store;
  testing::CommandStreams streams;
};

TEST_F(ForgetRun, RemovesOnlyTheNamedLoginAndSaysItWasNotRevoked) {
  ASSERT_TRUE(forget("google:work"));
  EXPECT_EQ(streams.out.str(),
            "Forgot google:work on this machine (not revoked; other copies still work)\n");
  EXPECT_EQ(streams.err.str(), "");
  EXPECT_EQ(store.records.count("google:work"), 0u);
  EXPECT_EQ(store.records.count("google:home"), 1u);
}

TEST_F(ForgetRun, RefusalsKeepEveryLoginAndPrintNothing) {
  struct Case {
    std::string handle;
    int status;
    std::string message;
  };
  // An empty message means that just the status is checked. A well-formed handle with no login
  // gives 2, a handle without a label or an empty one gives 1.
  const std::vector<Case> cases{
      {"google:gone", 2, "no account for google:gone"},
      {"google", 1, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    auto forgotten = forget(c.handle);
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(exitStatus(forgotten.error()), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(forgotten.error().message(), c.message);
    }
  }
  EXPECT_EQ(streams.out.str(), "");
  EXPECT_EQ(store.records.size(), 2u);
}

}  // namespace
}  // namespace eqo::cli
