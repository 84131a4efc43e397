// The catch-up before WhatsApp reads, through `eqo with`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catch_up_fixture.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// With "--json" in front, the first word after wacli is not the subcommand. The read must still be
// recognised by "messages list" for the sync to run.
TEST_F(CatchUpTest, ReadsCatchUpFirstFlagsBeforeTheSubcommandAreSkipped) {
  auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "--json", "messages", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "eqo: nothing is syncing whatsapp:biz; catching up before the read (eqo serve install "
            "keeps it live)\n");
  auto syncs = syncRuns();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0]["argv"], json({world.binDir() + "/wacli", "--account", "biz", "sync", "--once",
                                    "--idle-exit", "5s"}));
  // The last entry in the log is the read itself, after the sync. Its argv starts with the
  // program, "--account" and "biz", so index 3 is the first word the user gave.
  EXPECT_EQ(world.log().back()["argv"][3], "--json");
}

TEST_F(CatchUpTest, WritesAndSwitchedOffRunNone) {
  // A send is not a read. Its sync would show in the same log, so the check at the end covers both
  // runs.
  world.eqo({"with", "whatsapp:biz", "--", "wacli", "send", "text", "--to", "1"});
  world.env()["EQO_NO_CATCHUP"] = "yes";
  auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "messages", "list"});
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(syncRuns().empty());
}

TEST_F(CatchUpTest, HeldStoreIsReadAsIs) {
  // A lock owner in the fixture makes the store look held by another process, which rules out a
  // second sync.
  world.wacliFixture({{"accounts", {{"biz", {{"lock_owner_pid", 77}}}}}});
  auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "chats", "list"});
  EXPECT_EQ(run.err,
            "eqo: whatsapp:biz is being synced by a process other than eqo serve; reading as-is\n");
  EXPECT_TRUE(syncRuns().empty());
}

TEST_F(CatchUpTest, FailedSyncStillReads) {
  // The fake sync exits with 2, the status that the notice has to repeat.
  world.wacliFixture({{"accounts", {{"biz", json::object()}}}, {"sync_exit", 2}});
  auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "chats", "list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("eqo: catch-up sync failed (exit status 2); reading the last "
                                 "synced data\n"));
  EXPECT_EQ(world.log().back()["argv"][3], "chats");
}

}  // namespace
}  // namespace eqo::testing
