// The names a setup derives: labels, application names, generated IDs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup/names.hpp"

namespace eqo::setup {
namespace {

using ::testing::MatchesRegex;

class FixedMachine final : public Machine {
 public:
  std::string user;
  std::string host;
  std::string userName() const override { return user; }
  std::string hostName() const override { return host; }
  std::string homeDir() const override { return "/home/x"; }
  Result<std::string> randomHex(std::size_t count) const override {
    // Two hex digits for each byte asked for, all "a", so generated suffixes are predictable and
    // only their length varies.
    return std::string(count * 2, 'a');
  }
};

TEST(NamesTest, LabelFromAccount) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"First.Last@Contoso.example", "fi_contoso"},
      {"X@Corp.example", "x_corp"},
      {"Admin_1", "admin-1"},
      {"@lead", "-lead"},
      {"trail@", "trail-"},
      {"a@.hidden.example", "a_-hidden-example"},
      {"a+b@x", "a-_x"},
  };
  // With text on both sides of the @, two characters of the local part and the first domain label
  // remain: "fi" and "contoso". If either side is empty, the whole account is cleaned instead, so
  // "trail@" gives "trail-".
  for (const auto& [account, label] : cases) EXPECT_EQ(labelFromAccount(account), label) << account;
}

TEST(NamesTest, AppNameFromAccount) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "eqo"},
      {"bob", "eqo_bob"},
      {"@x", "eqo__x"},
      {"a+b@Mail.example", "eqo_a_b_mail"},
      {"First.Last@Example.com", "eqo_first_last_example"},
      {"me@", "eqo_me_x"},
      {"\xC3\xA9@d", "eqo____d"},
  };
  // Unlike a label, this keeps the whole local part. An empty domain becomes "x", and each byte
  // outside ASCII becomes its own underscore.
  for (const auto& [account, name] : cases) EXPECT_EQ(appNameFromAccount(account), name) << account;
}

TEST(NamesTest, GeneratedNames) {
  FixedMachine machine;
  machine.user = "J.Doe_2";
  machine.host = "build01.lan";
  // The project ID is lower case with a five-digit suffix; the display name keeps its case and
  // takes eight.
  EXPECT_EQ(*generateProjectID(machine), "eqo-jdoe2-aaaaa");
  EXPECT_EQ(*generateAppDisplayName(machine, "fi_contoso"),
            "eqo-JDoe2-build01lan-fi_contoso-aaaaaaaa");
  machine.user = "";
  machine.host = "";
  EXPECT_EQ(*generateProjectID(machine), "eqo-user-aaaaa");
  EXPECT_EQ(*generateAppDisplayName(machine, "l"), "eqo-user-host-l-aaaaaaaa");
  machine.user = "__";
  // The "user" fallback is for an empty name only. "__" is not empty but cleans to nothing, hence
  // the double dash.
  EXPECT_EQ(*generateProjectID(machine), "eqo--aaaaa");
}

}  // namespace
}  // namespace eqo::setup
