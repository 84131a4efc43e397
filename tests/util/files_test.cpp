#include "util/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace eqo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A process id that no running process has: a child that has ended.
long deadPid() {
  testing::ChildProcess child({.argv = {"/bin/true"}});
  long pid = child.pid();
  child.wait();
  return pid;
}

std::string tempOf(const std::string& path, long pid) {
  return path + "." + std::to_string(pid) + ".tmp";
}

// Whatever waits under the writer's own temporary name - a planted symbolic
// link, a stale file - is replaced, never written through.
TEST(WriteFileAtomic, NeverWritesThroughWhatIsAlreadyThere) {
  TempDir dir;
  const std::string target = dir.file("cred.json");
  const std::string outside = dir.file("outside");
  const std::string temp = tempOf(target, ::getpid());
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      {"symlink to a file", [&] { fs::create_symlink(outside, temp); }},
      {"dangling symlink", [&] { fs::create_symlink(dir.file("nowhere"), temp); }},
      {"stale file", [&] { dir.write(fs::path(temp).filename().string(), "stale", 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("outside", "keep me");
    c.plant();
    ASSERT_TRUE(writeFileAtomic(target, "secret", 0600));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(dir.read("cred.json"), "secret");
    EXPECT_EQ(testing::modeOf(target), 0600);
    EXPECT_EQ(dir.read("outside"), "keep me");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  }
}

// A write sweeps the temporary files of its target whose writers no longer
// run; those of running writers and of other files stay.
TEST(WriteFileAtomic, RemovesTheTempFilesOfDeadWriters) {
  TempDir dir;
  const std::string target = dir.file("config.yaml");
  const long dead = deadPid();
  const std::string deadTemp = tempOf(target, dead);
  const std::vector<std::string> kept = {
      tempOf(target, ::getppid()),          // a running writer
      tempOf(dir.file("cred.json"), dead),  // another file's
      target + ".x1.tmp",                   // not a process id
      target + ".99999999999999999999.tmp",
  };
  dir.write(fs::path(deadTemp).filename().string(), "old login");
  fs::create_symlink(dir.file("elsewhere"), tempOf(target, deadPid()));
  for (const auto& path : kept) dir.write(fs::path(path).filename().string(), "");

  ASSERT_TRUE(writeFileAtomic(target, "new", 0600));
  EXPECT_FALSE(fs::exists(deadTemp));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();
  }
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// The mode asked for is the file's whatever the process umask, and a write
// that fails at the rename leaves the target as it was and no temporary file.
TEST(WriteFileAtomic, GivesTheModeAndFailsWithoutATrace) {
  TempDir dir;
  const mode_t saved = ::umask(077);
  ASSERT_TRUE(writeFileAtomic(dir.file("eqo.service"), "[Unit]\n", 0644));
  ::umask(saved);
  EXPECT_EQ(testing::modeOf(dir.file("eqo.service")), 0644);

  fs::create_directory(dir.file("cred.json"));
  dir.write("cred.json/kept", "old");
  auto written = writeFileAtomic(dir.file("cred.json"), "new", 0600);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "rename: is a directory");
  EXPECT_EQ(dir.read("cred.json/kept"), "old");
  EXPECT_FALSE(fs::exists(tempOf(dir.file("cred.json"), ::getpid())));
}

}  // namespace
}  // namespace eqo
