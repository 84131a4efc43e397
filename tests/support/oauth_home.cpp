/*
 * Sets up a home directory, an environment and a configuration in which the eqo binary signs in
 * against a fake provider. The constructor starts from the fake's endpoint variables and adds its
 * own; eqo() copies env_ at the time of the call, so tests can change it between runs.
 */
#include "support/oauth_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace eqo::testing {

namespace {
// 32 bytes of 0x01, base64: a fixed key keeps these tests off the keyring.
constexpr const char* kMasterKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
}  // namespace

OAuthHome::OAuthHome() {
  env_ = fake_.endpointEnv();
  env_["HOME"] = dir_.path();
  env_["XDG_CONFIG_HOME"] = dir_.file("config");
  env_["EQO_MASTER_KEY"] = kMasterKey;
  env_["BROWSER"] = fakeBrowserPath();
  env_["FAKE_BROWSER_LOG"] = dir_.file("browser.log");
  writeConfig(
      "google:\n  work:\n    client_id: gid\n    client_secret: gsecret\n"
      "microsoft:\n  corp:\n    client_id: mid\n    tenant: contoso.example\n");
}

void OAuthHome::writeConfig(const std::string& yaml) {
  dir_.write("config/eqo/config.yaml", yaml);
}

RunResult OAuthHome::eqo(const std::vector<std::string>& args, const std::string& input) {
  RunOptions options;
  options.env = env_;
  options.input = input;
  return runEqo(args, options);
}

std::string OAuthHome::login(const std::string& handle, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"login", handle};
  args.insert(args.end(), extra.begin(), extra.end());
  RunResult result = eqo(args);
  // EXPECT_EQ marks the test as failed but carries on, so a failed sign-in still returns whatever
  // was printed. One trailing newline is cut below to leave the bare token.
  EXPECT_EQ(result.status, 0) << result.err;
  std::string token = result.out;
  if (!token.empty() && token.back() == '\n') token.pop_back();
  return token;
}

int OAuthHome::browserOpens() const {
  std::string log = dir_.read("browser.log");
  // Counts log lines by their newlines, so an unfinished last line is left out.
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace eqo::testing
