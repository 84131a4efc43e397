/*
 * Launches small shell scripts in place of a browser to check how the opener picks its program,
 * passes the URL and judges the exit. Each script lives in a temporary directory and is selected
 * through the BROWSER variable.
 */
#include "oauth/browser.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace eqo::oauth {
namespace {

using testing::TempDir;
using Vars = std::map<std::string, std::string>;

TEST(SystemBrowser, RunsBrowserProgramWithUrlAsOnlyArgument) {
  TempDir dir;
  // Writes its argument count and first argument next to itself, for the test to read back.
  dir.write("browser", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n",
            0755);
  Environment env(Vars{{"BROWSER", dir.file("browser")}, {"PATH", "/usr/bin:/bin"}});
  SystemBrowser browser(env);
  // Had a shell parsed this, it would have split at & and ; and run the touch command.
  const std::string url = "http://x/?a=1&b=$(touch pwned);c='q'";
  ASSERT_TRUE(browser.open(url));
  EXPECT_EQ(dir.read("args"), "1\n" + url + "\n");
}

TEST(SystemBrowser, FallsBackToXdgOpen) {
  EXPECT_EQ(SystemBrowser(Environment()).program(), "xdg-open");
  // An empty BROWSER counts as unset.
  EXPECT_EQ(SystemBrowser(Environment(Vars{{"BROWSER", ""}})).program(), "xdg-open");
}

TEST(SystemBrowser, MissingOrFailingProgramIsAnError) {
  Environment missing(Vars{{"BROWSER", "/nonexistent/browser"}});
  auto opened = SystemBrowser(missing).open("http://x/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "open browser: /nonexistent/browser: No such file or directory");

  TempDir dir;
  dir.write("browser", "#!/bin/sh\nexit 3\n", 0755);
  Environment failing(Vars{{"BROWSER", dir.file("browser")}});
  opened = SystemBrowser(failing).open("http://x/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open browser: " + dir.file("browser") + ": exit status 3");
}

TEST(SystemBrowser, BrowserStillRunningAfterGraceCountsAsOpened) {
  TempDir dir;
  // Exits with 1 after a second, well past the 100 ms grace, so the failure comes too late to
  // count.
  dir.write("browser", "#!/bin/sh\nsleep 1\nexit 1\n", 0755);
  Environment env(Vars{{"BROWSER", dir.file("browser")}});
  EXPECT_TRUE(SystemBrowser(env, std::chrono::milliseconds(100)).open("http://x/"));
}

}  // namespace
}  // namespace eqo::oauth
