#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fake_oauth.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing {

// A private home for driving the built eqo against the fake provider: the
// master key in EQO_MASTER_KEY, the fake browser as BROWSER, every endpoint
// on the fake, and a config.yaml with Google client "work" and Microsoft
// client "corp".
class OAuthHome {
 public:
  OAuthHome();

  FakeOAuth& fake() { return fake_; }
  TempDir& dir() { return dir_; }
  std::map<std::string, std::string>& env() { return env_; }
  std::string configDir() const { return dir_.file("config/eqo"); }
  void writeConfig(const std::string& yaml);

  RunResult eqo(const std::vector<std::string>& args, const std::string& input = "");
  // Signs `handle` in through the browser; fails the test when that fails.
  std::string login(const std::string& handle, const std::vector<std::string>& extra = {});
  // How many times the fake browser was sent to an authorization page.
  int browserOpens() const;

 private:
  FakeOAuth fake_;
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace eqo::testing
