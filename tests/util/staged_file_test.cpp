#include "util/staged_file.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace eqo {
namespace {

namespace fs = std::filesystem;

int entriesIn(const std::string& dir) {
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  return entries;
}

// A commit that cannot rename names its target, leaves what is there and,
// once the staged file goes, no temporary file either.
TEST(StagedFile, FailedCommitLeavesNoTrace) {
  testing::TempDir dir;
  fs::create_directory(dir.file("report.pdf"));
  dir.write("report.pdf/kept", "old");
  {
    auto staged = StagedFile::create(dir.path(), ".eqo-");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("new"));
    auto committed = staged->commit(dir.file("report.pdf"));
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(),
              "rename to " + dir.file("report.pdf") + ": is a directory");
  }
  EXPECT_EQ(dir.read("report.pdf/kept"), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

}  // namespace
}  // namespace eqo
