/*
 * Runs `eqo identity` as a separate program against a world of fake tools and checks its exit
 * status, output and messages. Each test has its own world, and what one command saves is what the
 * next one reads, so the order of the calls matters. The cases follow a binding from creation to
 * removal, then bindings that must be refused, and last a save that the file system prevents.
 * Refused input exits with 1 and a failed save with 3.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_tools.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(IdentityCommandTest, SetUpdateListRemove) {
  FakeToolWorld world;
  auto list = world.eqo({"identity", "list", "--json"});
  EXPECT_EQ(list.status, 0);
  // With nothing configured the JSON is an empty array, so a script can parse it without a special
  // case.
  EXPECT_EQ(list.out, "[]\n");

  // The spaces around a wacli account are trimmed, while the gh login set further down keeps its
  // own.
  auto set = world.eqo({"identity", "set", "whatsapp:biz", "--account", "  personal "});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "set whatsapp:biz -> wacli account \"personal\"\n");
  EXPECT_THAT(set.err, HasSubstr("binding written; eqo has not verified it."));
  // Setting a handle that exists replaces its binding and reports "updated" instead of failing.
  auto again = world.eqo({"identity", "set", "whatsapp:biz", "--account", "work", "--json"});
  EXPECT_EQ(json::parse(again.out)["action"], "updated");
  auto gh = world.eqo({"identity", "set", "github:me", "--login", " octo "});
  EXPECT_EQ(gh.out, "set github:me -> gh login \" octo \"\n");

  auto table = world.eqo({"identity", "list"});
  // Rows are ordered by handle, not by time of creation: github:me was set last and comes first.
  // The extra space before octo belongs to the stored login.
  EXPECT_EQ(table.out,
            "HANDLE        OWNER  BINDING\n"
            "github:me     gh      octo \n"
            "whatsapp:biz  wacli  work\n");
  auto listed = json::parse(world.eqo({"identity", "list", "--json"}).out);
  EXPECT_EQ(
      listed[0],
      json({{"handle", "github:me"}, {"kind", "github"}, {"label", "me"}, {"login", " octo "}}));

  auto removed = world.eqo({"identity", "rm", "whatsapp:biz", "--json"});
  EXPECT_EQ(json::parse(removed.out)["action"], "removed");
  // The reply names the account that was bound at the end, "work", not the first one.
  EXPECT_EQ(json::parse(removed.out)["account"], "work");
  // The last whatsapp binding is gone, so the message has no labels to list, unlike the whatsapp:c
  // case in the next test.
  auto none = world.eqo({"identity", "unset", "whatsapp:biz"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "no whatsapp bindings configured, so whatsapp:biz cannot be removed\n");
}

TEST(IdentityCommandTest, RejectsBadBindings) {
  FakeToolWorld world;
  // b is created before a, so the message "Known whatsapp labels: a, b" shows that labels are
  // sorted.
  world.eqo({"identity", "set", "whatsapp:b", "--account", "x"});
  world.eqo({"identity", "set", "whatsapp:a", "--account", "y"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case gives a valid login as well, so the flag of the other kind is refused and not
  // ignored. An account of nothing but spaces counts as none given.
  const std::vector<Case> cases{
      {{"identity", "set", "github:me", "--login", "octocat", "--account", "x"},
       "github:me binds a gh login, not an account. Use --login"},
      {{"identity", "set", "github:me"},
       "github:me needs a gh login. Use: eqo identity set github:me --login <gh-login>"},
      {{"identity", "set", "whatsapp:x", "--account", "   "},
       "whatsapp:x needs a wacli account name. Use: eqo identity set whatsapp:x --account <name>"},
      {{"identity", "set", "google:work", "--account", "x"},
       "unknown identity kind \"google\". Known kinds: github, whatsapp. (OAuth providers are "
       "configured with `eqo setup google`)"},
      {{"identity", "remove", "whatsapp:c"},
       "no binding for whatsapp:c. Known whatsapp labels: a, b"},
  };
  for (const auto& c : cases) {
    auto run = world.eqo(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err + "\n");
  }
}

TEST(IdentityCommandTest, FailedSaveIsExitThreeAndKeepsTheFile) {
  FakeToolWorld world;
  world.eqo({"identity", "set", "whatsapp:a", "--account", "y"});
  std::string before = world.eqo({"identity", "list", "--json"}).out;
  // Without write permission on the directory no file can be created or replaced in it, while the
  // existing configuration can still be read.
  ASSERT_EQ(::chmod(world.configDir().c_str(), 0500), 0);
  auto run = world.eqo({"identity", "set", "whatsapp:b", "--account", "z"});
  ::chmod(world.configDir().c_str(), 0700);
  // Root is not bound by the permission bits, so the save would succeed. The mode is restored
  // before this check, so skipping does not leave a read-only directory behind.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, ::testing::StartsWith("config: save: "));
  // The list is the same as before the attempt, so the failed save neither damaged the file nor
  // added whatsapp:b.
  EXPECT_EQ(world.eqo({"identity", "list", "--json"}).out, before);
}

}  // namespace
}  // namespace eqo::testing
