// Whatever switches the features file holds, its save reads back the same.
#include <gtest/gtest.h>

#include <random>

#include "features/features.hpp"
#include "support/odd_text.hpp"
#include "support/temp_dir.hpp"

namespace eqo::features {
namespace {

using eqo::testing::oddText;
using eqo::testing::TempDir;

// Each round disables three odd texts under each of four handles and saves twice, once from the
// built state and once from the loaded one, so a difference that appears only when loaded data is
// written again also fails. The rounds share one path, so each save must replace the last round's
// contents. The fixed seed 7 keeps the draws the same from run to run.
TEST(FeaturesRoundTrip, GeneratedHandlesAndAliasesReadBackUnchanged) {
  TempDir dir;
  std::string path = dir.file("eqo/features.yaml");
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    State state;
    for (int i = 0; i < 4; ++i) {
      std::string handle = oddText(random);
      for (int j = 0; j < 3; ++j) state.disable(handle, oddText(random));
    }
    ASSERT_TRUE(save(state, path));
    auto loaded = load(path);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->disabled(), state.disabled());
    ASSERT_TRUE(save(*loaded, path));
    auto again = load(path);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->disabled(), state.disabled());
  }
}

TEST(FeaturesRoundTrip, TextThatIsNotUTF8IsRefusedAndTheFileKept) {
  TempDir dir;
  std::string path = dir.file("eqo/features.yaml");
  State good;
  good.disable("google:work", "gmail.send");
  ASSERT_TRUE(save(good, path));
  // A copy of the saved state plus one handle with byte FE, which no UTF-8 text contains.
  State bad = good;
  bad.disable("google:\xfe", "drive");
  auto saved = save(bad, path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "features: marshal: text that is not UTF-8 cannot be written");
  // Reads the first save back: the refused one must leave it whole.
  EXPECT_EQ(load(path)->disabled(), good.disabled());
}

}  // namespace
}  // namespace eqo::features
