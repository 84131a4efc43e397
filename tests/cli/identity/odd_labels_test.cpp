// Hand-written labels that eqo accepts survive `identity set` rewriting the
// configuration file.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/fake_tools.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;

// Reads the labels back through the built binary, which also proves that the saved file still
// parses. A failed listing is reported and gives an empty vector, because its output need not be
// JSON.
std::vector<std::string> listedHandles(const FakeToolWorld& world) {
  auto list = world.eqo({"identity", "list", "--json"});
  EXPECT_EQ(list.status, 0) << list.err;
  std::vector<std::string> handles;
  if (list.status != 0) return handles;
  for (const auto& entry : json::parse(list.out)) handles.push_back(entry["handle"]);
  return handles;
}

TEST(IdentityOddLabelsTest, KeyLongerThanAnImplicitKeyStillReadsAfterASave) {
  FakeToolWorld world;
  // YAML limits an implicit key to 1024 characters. 1100 is past that, so the file has to use the
  // explicit "? " form.
  std::string longLabel(1100, 'k');
  // Raw control bytes: short enough as read, too long once escaped.
  std::string controlLabel = std::string(1018, 'c') + "\x01\x02";
  // The control label is 1020 bytes raw, within the limit. With each control byte written as a
  // four-character escape it becomes 1018 + 8 = 1026, over it.
  world.writeConfig("whatsapp:\n    ? " + longLabel + "\n    :\n        account: long\n" +
                    "    \"" + controlLabel + "\":\n        account: ctl\n");
  // Adding an unrelated binding forces the whole file, odd keys included, to be written again.
  auto set = world.eqo({"identity", "set", "whatsapp:biz", "--account", "work"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(listedHandles(world),
            (std::vector<std::string>{"whatsapp:biz", "whatsapp:" + controlLabel,
                                      "whatsapp:" + longLabel}));
}

TEST(IdentityOddLabelsTest, LabelsWithLineSeparatorsSurviveTwoSaves) {
  FakeToolWorld world;
  // The doubled backslashes leave the escapes for the YAML reader. YAML 1.1 counts U+0085, U+2028
  // and U+2029 as line breaks, so writing them raw could split a key.
  world.writeConfig(
      "google:\n    \"a\\u2028b\":\n        client_id: cid\n        client_secret: sec\n"
      "whatsapp:\n    \"n\\u0085el\":\n        account: nel\n    \"p\\u2029s\":\n"
      "        account: ps\n");
  // The first save reads the hand-written escapes; the second reads what the first one wrote.
  for (const char* account : {"one", "two"}) {
    auto set = world.eqo({"identity", "set", "whatsapp:biz", "--account", account});
    ASSERT_EQ(set.status, 0) << set.err;
  }
  auto loaded = config::load(world.configPath());
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto client = loaded->getProvider("google", "a\u2028b");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->clientSecret, "sec");
  EXPECT_EQ(loaded->getIdentity("whatsapp", "n\u0085el")->account, "nel");
  EXPECT_EQ(loaded->getIdentity("whatsapp", "p\u2029s")->account, "ps");
  EXPECT_EQ(loaded->getIdentity("whatsapp", "biz")->account, "two");
}

TEST(IdentityOddLabelsTest, BindingThatCannotBeWrittenIsRefusedAndTheFileKept) {
  FakeToolWorld world;
  world.writeConfig("whatsapp:\n    biz:\n        account: work\n");
  // The byte 0xFF cannot occur in UTF-8. The listing below must show the old binding and no
  // github:me.
  auto set = world.eqo({"identity", "set", "github:me", "--login", "oct\xff"});
  EXPECT_EQ(set.status, 3);
  EXPECT_NE(set.err.find("text that is not UTF-8 cannot be written"), std::string::npos) << set.err;
  EXPECT_EQ(listedHandles(world), (std::vector<std::string>{"whatsapp:biz"}));
}

}  // namespace
}  // namespace eqo::testing
