// cmake --install of this build: where the program, its pages, the shell
// completions and the documents go.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

using eqo::testing::runProgram;
using eqo::testing::TempDir;

// The test covers the tree left by the last build: the install runs as a separate cmake process
// into a fresh temporary prefix, so it writes nothing to the system's own directories.
TEST(Install, PutsProgramPagesCompletionsAndDocumentsInPlace) {
  TempDir prefix;
  std::string buildDir = std::string(EQO_TEST_BIN_DIR) + "/..";
  // The stamp under docs stands for built pages and completions. Without it the list below could
  // not be met, so the test skips instead of failing.
  if (::access((buildDir + "/docs/stamp").c_str(), F_OK) != 0) {
    GTEST_SKIP() << "built with -DEQO_DOCS=OFF: no pages or completions to install";
  }
  auto installed = runProgram({"cmake", "--install", buildDir, "--prefix", prefix.path()},
                              {{{"PATH", "/usr/local/bin:/usr/bin:/bin"}}});
  ASSERT_EQ(installed.status, 0) << installed.err;
  for (const char* file :
       {"bin/eqo", "share/man/man1/eqo.1", "share/man/man1/eqo-serve-install.1",
        "share/bash-completion/completions/eqo", "share/zsh/vendor-completions/_eqo",
        "share/fish/vendor_completions.d/eqo.fish", "share/doc/eqo/README.md",
        "share/doc/eqo/LICENSE", "share/doc/eqo/CHANGELOG.md"}) {
    EXPECT_EQ(::access(prefix.file(file).c_str(), R_OK), 0) << file;
  }
  // The loop asks for read permission, which a program installed without its execute bit would
  // still pass.
  EXPECT_EQ(::access(prefix.file("bin/eqo").c_str(), X_OK), 0);
  // An empty completion script would also be readable, so its text is searched for the program's
  // name.
  EXPECT_NE(TempDir::readFile(prefix.file("share/bash-completion/completions/eqo")).find("eqo"),
            std::string::npos);
}

}  // namespace
}  // namespace eqo::cli
