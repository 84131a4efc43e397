// Whatever settings eqo holds, its save reads back as the same settings.
#include <gtest/gtest.h>

#include <random>

#include "config/config.hpp"
#include "support/odd_text.hpp"
#include "support/temp_dir.hpp"
#include "util/yaml_writer.hpp"

namespace eqo::config {
namespace {

using eqo::testing::oddText;
using eqo::testing::oddTextPieces;
using eqo::testing::TempDir;

// Sends settings through save and load on a temporary file and compares the four sections one by
// one. The first two tests feed in generated and hand-picked odd texts, both as labels and as
// values. The others pin the written form of a long key and the errors for text and keys that
// cannot be written. The comparison uses EXPECT, so one differing section does not hide the
// others.
void expectSameSettings(const Config& saved, const Config& loaded) {
  EXPECT_EQ(saved.google, loaded.google);
  EXPECT_EQ(saved.microsoft, loaded.microsoft);
  EXPECT_EQ(saved.whatsapp, loaded.whatsapp);
  EXPECT_EQ(saved.github, loaded.github);
}

Config randomConfig(std::mt19937& random) {
  Config config;
  // Four passes give a section up to four labels. The fixed empty strings below mix unset values
  // with odd ones.
  for (int i = 0; i < 4; ++i) {
    config.setProvider("google", oddText(random),
                       {oddText(random), oddText(random), oddText(random), oddText(random)});
    config.setProvider("microsoft", oddText(random), {oddText(random), "", "", oddText(random)});
    config.setIdentity("whatsapp", oddText(random), {oddText(random), ""});
    config.setIdentity("github", oddText(random), {"", oddText(random)});
  }
  return config;
}

TEST(ConfigRoundTrip, GeneratedSettingsReadBackUnchangedThroughTwoSaves) {
  TempDir dir;
  std::string path = dir.file("eqo/config.yaml");
  // The fixed seed gives the same generator sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(20270103);
  for (int round = 0; round < 300; ++round) {
    Config config = randomConfig(random);
    ASSERT_TRUE(save(config, path));
    auto loaded = load(path);
    ASSERT_TRUE(loaded) << loaded.error().message() << "\n" << *serialize(config);
    expectSameSettings(config, *loaded);
    // Saving what was loaded catches a change that shows only when the loaded form is written
    // again.
    ASSERT_TRUE(save(*loaded, path));
    auto again = load(path);
    ASSERT_TRUE(again) << again.error().message();
    expectSameSettings(config, *again);
  }
}

TEST(ConfigRoundTrip, EveryOddPieceAloneAsLabelAndValue) {
  TempDir dir;
  std::string path = dir.file("eqo/config.yaml");
  for (const std::string& piece : oddTextPieces()) {
    // The piece stands alone, then inside plain text, then after 1100 letters, a length at which a
    // key takes the explicit form tested below.
    for (const std::string& text : {piece, "x" + piece + "y", std::string(1100, 'k') + piece}) {
      Config config;
      config.setProvider("google", text, {text, text, "", ""});
      config.setIdentity("whatsapp", "w" + text, {text, ""});
      ASSERT_TRUE(save(config, path));
      auto loaded = load(path);
      ASSERT_TRUE(loaded) << loaded.error().message();
      expectSameSettings(config, *loaded);
    }
  }
}

TEST(ConfigRoundTrip, LongKeysAreWrittenAsExplicitKeys) {
  Config config;
  // YAML limits a key written without "? " to 1024 characters; 1100 is past that.
  std::string label(1100, 'k');
  config.setIdentity("whatsapp", label, {"acct", ""});
  // The empty second value leaves no line in the output.
  EXPECT_EQ(serialize(config).value(),
            "whatsapp:\n    ? " + label + "\n    :\n        account: acct\n");
}

TEST(ConfigRoundTrip, TextThatIsNotUTF8IsRefusedAndTheFileKept) {
  TempDir dir;
  std::string path = dir.file("eqo/config.yaml");
  Config good;
  good.setIdentity("whatsapp", "biz", {"acct", ""});
  ASSERT_TRUE(save(good, path));
  // One case each: a byte UTF-8 never uses, a cut-off sequence, an overlong form, a surrogate, and
  // a code point above U+10FFFF.
  for (std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    Config config = good;
    config.setIdentity("github", "me", {"", bad});
    auto saved = save(config, path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "config: marshal: text that is not UTF-8 cannot be written");
    // The refused save must leave the earlier file in place, so this still reads the good
    // settings.
    auto loaded = load(path);
    ASSERT_TRUE(loaded);
    expectSameSettings(good, *loaded);
  }
}

TEST(ConfigRoundTrip, BrowserSectionWithAMappingAsKeyIsRefused) {
  // The key is the sequence [a, b]; emitYAML must return an error for it, not text.
  YAML::Node root = YAML::Load("browser:\n    ? [a, b]\n    : c\n");
  auto text = emitYAML(root);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "a mapping key that is not a scalar cannot be written");
}

}  // namespace
}  // namespace eqo::config
