// cmake/build_info.cmake, which writes the release, commit and build time
// that `eqo version` prints, run on trees without .git as git archive gives.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::RunOptions;
using eqo::testing::runProgram;
using eqo::testing::TempDir;

class BuildInfo : public ::testing::Test {
 protected:
  BuildInfo() { std::filesystem::create_directories(tree.file("cmake")); }

  // The generated source after one run of the script.
  std::string generate(const std::string& epoch) {
    RunOptions options;
    options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", tree.path()}};
    if (!epoch.empty()) options.env["SOURCE_DATE_EPOCH"] = epoch;
    auto run = runProgram(
        {"cmake", "-DOUT=" + tree.file("build_info.cpp"), "-DSRC=" + tree.path(), "-DRELEASE=0.7.0",
         "-P", std::string(EQO_SOURCE_DIR) + "/cmake/build_info.cmake"},
        options);
    EXPECT_EQ(run.status, 0) << run.err;
    return tree.read("build_info.cpp");
  }

  TempDir tree;
};

TEST_F(BuildInfo, CommitComesFromTheArchiveOrIsZeros) {
  struct Case {
    std::string commitFile;
    std::string commit;
  };
  const std::vector<Case> cases = {
      {"3fa9c01d\n", "3fa9c01"},     // filled in by git archive (export-subst)
      {"$Format:%h$\n", "0000000"},  // a copy that is neither an archive nor a checkout
  };
  for (const auto& c : cases) {
    tree.write("cmake/commit.txt", c.commitFile);
    std::filesystem::remove(tree.file("build_info.cpp"));
    EXPECT_NE(generate("").find("kCommit = \"" + c.commit + "\""), std::string::npos)
        << c.commitFile;
  }
}

TEST_F(BuildInfo, BuildTimeFollowsSourceDateEpoch) {
  tree.write("cmake/commit.txt", "3fa9c01\n");
  EXPECT_NE(generate("1700000000").find("kBuiltAt = \"2023-11-14T22:13:20Z\""), std::string::npos);
  // The same revision with another time is written again.
  EXPECT_NE(generate("0").find("kBuiltAt = \"1970-01-01T00:00:00Z\""), std::string::npos);
}

}  // namespace
}  // namespace eqo::cli
