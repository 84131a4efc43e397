#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_oauth.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing {

// One machine's eqo state for transfer tests: a home whose configuration
// directory, master key and provider endpoints (the shared fake) are its own.
class TransferHome {
 public:
  TransferHome(const FakeOAuth& fake, std::string masterKey) {
    env_ = fake.endpointEnv();
    env_["HOME"] = dir_.path();
    env_["XDG_CONFIG_HOME"] = dir_.file("config");
    env_["EQO_MASTER_KEY"] = std::move(masterKey);
    env_["BROWSER"] = fakeBrowserPath();
    env_["FAKE_BROWSER_LOG"] = dir_.file("browser.log");
    env_["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  }

  TempDir& dir() { return dir_; }
  const std::string& home() const { return dir_.path(); }
  std::map<std::string, std::string>& env() { return env_; }
  std::string configDir() const { return dir_.file("config/eqo"); }
  std::string configFile(const std::string& name) const { return configDir() + "/" + name; }
  std::string readConfigFile(const std::string& name) const {
    return TempDir::readFile(configFile(name));
  }
  void writeConfig(const std::string& yaml) { dir_.write("config/eqo/config.yaml", yaml); }

  RunResult eqo(const std::vector<std::string>& args, const std::string& input = "",
                const std::map<std::string, std::string>& extra = {}) const {
    RunOptions options;
    options.env = env_;
    for (const auto& [key, value] : extra) options.env[key] = value;
    options.input = input;
    return runEqo(args, options);
  }

  // Signs `handle` in through the fake browser.
  void login(const std::string& handle) const {
    RunResult result = eqo({"login", handle});
    ASSERT_EQ(result.status, 0) << result.err;
  }

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

// 32 bytes of 0x01 and of 0x02, base64: each machine has its own vault key.
inline constexpr const char* kKeyA = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
inline constexpr const char* kKeyB = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

inline constexpr const char* kTwoClients =
    "google:\n    work:\n        client_id: gid\n        client_secret: gsecret\n"
    "microsoft:\n    corp:\n        client_id: mid\n        tenant: contoso.example\n"
    "github:\n    me:\n        login: octocat\n"
    "whatsapp:\n    biz:\n        account: personal\n";

}  // namespace eqo::testing
