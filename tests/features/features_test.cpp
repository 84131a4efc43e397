/*
 * Checks how disabled features are tracked per handle in memory and how they survive a round trip
 * through a YAML file. State is edited alone first, then save and load run against a temporary
 * directory, comparing the text, permissions and reloaded order.
 */
#include "features/features.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace eqo::features {
namespace {

using eqo::testing::modeOf;
using eqo::testing::TempDir;

TEST(FeatureState, DisableEnableReset) {
  State state;
  state.disable("google:work", "gmail.send");
  // The repeat must not add a second entry; the list below holds gmail.send once, in the order of
  // first disabling.
  state.disable("google:work", "gmail.send");
  state.disable("google:work", "drive");
  EXPECT_EQ(state.disabledFor("google:work"), (std::vector<std::string>{"gmail.send", "drive"}));
  state.enable("google:work", "gmail.send");
  state.enable("google:work", "drive");
  EXPECT_TRUE(state.disabled().empty());
  state.disable("ms:corp", "Mail.Read");
  state.reset("ms:corp");
  EXPECT_TRUE(state.disabledFor("ms:corp").empty());
}

TEST(FeatureFile, SaveNormalisesAndReadsBack) {
  TempDir dir;
  std::string file = dir.file("eqo/features.yaml");
  State state;
  state.disable("google:work", "gmail.send");
  state.disable("google:work", "drive");
  state.disable("ms:corp", "x");
  // Enabling its only feature leaves ms:corp empty, so the saved file must not mention it.
  state.enable("ms:corp", "x");
  ASSERT_TRUE(save(state, file));
  EXPECT_EQ(dir.read("eqo/features.yaml"),
            "disabled:\n    google:work:\n        - drive\n        - gmail.send\n");
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(dir.file("eqo")), 0700);
  auto loaded = load(file);
  ASSERT_TRUE(loaded);
  // Features come back sorted, though gmail.send was disabled before drive.
  EXPECT_EQ(loaded->disabledFor("google:work"), (std::vector<std::string>{"drive", "gmail.send"}));
}

TEST(FeatureFile, MissingFileIsEmptyAndBrokenFileIsAnError) {
  TempDir dir;
  auto missing = load(dir.file("features.yaml"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->disabled().empty());
  dir.write("features.yaml", "disabled: [unclosed\n");
  auto broken = load(dir.file("features.yaml"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("features: parse " + dir.file("features.yaml")));
}

}  // namespace
}  // namespace eqo::features
