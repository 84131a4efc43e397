// Which shared libraries the built binary maps for each command: libcurl,
// libsecret (with GLib) are opened only by the commands that use them. The
// dynamic loader lists every object it maps when LD_DEBUG=files is set.
#include <gtest/gtest.h>

#include "support/oauth_home.hpp"

namespace eqo::cli {
namespace {

using testing::OAuthHome;
using testing::RunResult;

const std::vector<std::string> kCurl = {"libcurl.so"};
const std::vector<std::string> kKeyring = {"libsecret-1.so", "libglib-2.0.so", "libgio-2.0.so",
                                           "libgobject-2.0.so"};
const std::vector<std::string> kServer = {"libcpp-httplib.so"};

class LazyLibraries : public ::testing::Test {
 protected:
  void SetUp() override { home.login("google:work"); }

  // The loader's report of what `args` mapped.
  std::string mapped(const std::vector<std::string>& args) {
    home.env()["LD_DEBUG"] = "files";
    RunResult result = home.eqo(args);
    home.env().erase("LD_DEBUG");
    EXPECT_EQ(result.status, 0) << result.err;
    return result.err;
  }

  OAuthHome home;
};

TEST_F(LazyLibraries, LocalCommandsMapNeitherCurlNorTheKeyringNorAServer) {
  const std::vector<std::vector<std::string>> commands = {
      {"version"},
      {"help"},
      {"completion", "bash"},
      {"scopes", "google"},
      {"accounts", "--json"},
      {"identity", "list"},
      {"features", "google:work"},
  };
  for (const auto& args : commands) {
    std::string report = mapped(args);
    ASSERT_NE(report.find("libc.so"), std::string::npos) << "LD_DEBUG had no effect";
    for (const auto& names : {kCurl, kKeyring, kServer}) {
      for (const auto& name : names) {
        EXPECT_EQ(report.find(name), std::string::npos) << args[0] << " mapped " << name;
      }
    }
  }
}

TEST_F(LazyLibraries, CallWithTheKeyFromTheEnvironmentMapsCurlOnly) {
  std::string report = mapped({"call", "google:work", "GET", home.fake().baseURL() + "/api/x"});
  EXPECT_NE(report.find("libcurl.so.4"), std::string::npos);
  for (const auto& names : {kKeyring, kServer}) {
    for (const auto& name : names) {
      EXPECT_EQ(report.find(name), std::string::npos) << "call mapped " << name;
    }
  }
}

}  // namespace
}  // namespace eqo::cli
