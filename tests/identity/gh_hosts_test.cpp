// Where an old gh keeps its one github.com login, read as gh 2.23 writes it.
#include <gtest/gtest.h>

#include "identity/gh_hosts.hpp"
#include "support/temp_dir.hpp"

namespace eqo::identity {
namespace {

// The first case sets all three variables and GH_CONFIG_DIR wins, taken as it stands. The other
// two are only bases: /x becomes /x/gh and /h becomes /h/.config/gh.
TEST(GhHostsTest, ConfigDirIsFoundAsGhFindsIt) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string dir;
  } cases[] = {
      {{{"GH_CONFIG_DIR", "/g"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/g"},
      {{{"GH_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/gh"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/gh"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ghConfigDir(Environment(c.env)), c.dir) << c.dir;
}

// The user of another host is never taken, and a quoted " me " is trimmed to me. In the last case
// the login itself is well formed, but a comment line of 307200 characters follows it, and a file
// that large yields no login.
TEST(GhHostsTest, OnlyTheUserUnderGitHubComCounts) {
  eqo::testing::TempDir dir;
  struct Case {
    std::string hosts;
    std::string login;
  } cases[] = {
      {"github.com:\n    user: octocat\n    oauth_token: gho_x\n    git_protocol: https\n",
       "octocat"},
      {"ghe.example.com:\n    user: corp\ngithub.com:\n    git_protocol: ssh\n    user: \" me \"\n",
       "me"},
      {"ghe.example.com:\n    user: corp\n", ""},
      {"github.com:\n    user: [a, b]\n", ""},
      {"github.com: {\n", ""},
      {"# no hosts\n", ""},
      {"github.com:\n    user: big\n" + std::string(300 * 1024, '#') + "\n", ""},
  };
  for (const auto& c : cases) {
    dir.write("hosts.yml", c.hosts);
    // The cut to 60 characters keeps the oversized case from filling the failure message.
    EXPECT_EQ(singleGitHubLogin(dir.path()), c.login) << c.hosts.substr(0, 60);
  }
  EXPECT_EQ(singleGitHubLogin(dir.file("missing")), "");
  EXPECT_EQ(singleGitHubLogin(""), "");
}

}  // namespace
}  // namespace eqo::identity
