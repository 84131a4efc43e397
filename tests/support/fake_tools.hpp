#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace eqo::testing {

struct EqoRun {
  int status = -1;  // exit status; -1 when eqo did not exit normally
  std::string out;
  std::string err;
  pid_t pid = 0;  // the pid eqo ran as (an exec'd tool keeps it)
};

// A private machine for one test: a bin directory whose `wacli` and `gh`
// are the fakes, a home and configuration directory, the fakes' fixture
// files and their invocation log.
class FakeToolWorld {
 public:
  FakeToolWorld();

  const std::string& binDir() const { return bin_; }
  std::string configDir() const { return dir_.path() + "/config/eqo"; }
  std::string configPath() const { return configDir() + "/config.yaml"; }
  void writeConfig(const std::string& yaml) const;
  void wacliFixture(const nlohmann::json& fixture) const;
  void ghFixture(const nlohmann::json& fixture) const;
  // A file in the world's directory, made executable when asked.
  std::string writeFile(const std::string& name, const std::string& content, int mode) const;

  // The environment eqo runs with; tests may add to it.
  std::map<std::string, std::string>& env() { return env_; }
  std::vector<std::string> envEntries() const;

  EqoRun eqo(const std::vector<std::string>& args) const;
  // Every logged invocation of a fake, oldest first.
  std::vector<nlohmann::json> log() const;
  std::string logPath() const { return dir_.file("tools.log"); }

 private:
  TempDir dir_;
  std::string bin_;
  std::map<std::string, std::string> env_;
};

// Path of a built fake (fake-wacli, fake-gh).
std::string fakePath(const std::string& name);

}  // namespace eqo::testing
