/*
 * Builds a throwaway directory tree in which eqo finds fake wacli and gh programs, runs the eqo
 * binary there and reads back what was logged. The constructor makes the directories, the links
 * and the environment map; the fixture writers and the log reader use the same paths that this map
 * names, so both sides agree on the files. eqo() passes on the map as it is at the time of the
 * call, so a change made through env() takes effect from the next run.
 */
#include "support/fake_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "proc/runner.hpp"
#include "util/files.hpp"

namespace eqo::testing {

std::string fakePath(const std::string& name) {
  return std::string(EQO_TEST_BIN_DIR) + "/fakes/" + name;
}

FakeToolWorld::FakeToolWorld() : bin_(dir_.file("bin")) {
  if (!makeDirs(bin_) || !makeDirs(dir_.file("home")) || !makeDirs(configDir())) {
    throw std::runtime_error("cannot create the test directories");
  }
  // The links carry the plain tool names and lie in bin_, which comes first on the PATH below, so
  // a lookup of "gh" finds the fake ahead of an installed one.
  if (::symlink(fakePath("fake-wacli").c_str(), (bin_ + "/wacli").c_str()) != 0 ||
      ::symlink(fakePath("fake-gh").c_str(), (bin_ + "/gh").c_str()) != 0) {
    throw std::runtime_error("cannot link the fakes");
  }
  env_ = {{"PATH", bin_ + ":/usr/bin:/bin"},
          {"HOME", dir_.file("home")},
          {"XDG_CONFIG_HOME", dir_.file("config")},
          {"FAKE_TOOL_LOG", logPath()},
          {"FAKE_WACLI_FIXTURE", dir_.file("wacli.json")},
          {"FAKE_GH_FIXTURE", dir_.file("gh.json")}};
}

void FakeToolWorld::writeConfig(const std::string& yaml) const {
  std::ofstream(configPath()) << yaml;
}

void FakeToolWorld::wacliFixture(const nlohmann::json& fixture) const {
  dir_.write("wacli.json", fixture.dump());
}

void FakeToolWorld::ghFixture(const nlohmann::json& fixture) const {
  dir_.write("gh.json", fixture.dump());
}

std::string FakeToolWorld::writeFile(const std::string& name, const std::string& content,
                                     int mode) const {
  // The chmod that follows sets the exact bits, as the umask does not apply to it: 0777 stays
  // 0777, where creating a file under umask 022 would give 0755.
  dir_.write(name, content, mode);
  ::chmod(dir_.file(name).c_str(), static_cast<mode_t>(mode));
  return dir_.file(name);
}

std::vector<std::string> FakeToolWorld::envEntries() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : env_) out.push_back(k + "=" + v);
  return out;
}

EqoRun FakeToolWorld::eqo(const std::vector<std::string>& args) const {
  proc::ProcessRunner runner(Environment{{{"PATH", "/usr/bin:/bin"}}});
  EqoRun run;
  proc::Command command;
  command.program = EQO_BINARY;
  command.argv0 = "eqo";
  command.args = args;
  // eqo itself, so the world's whole environment is handed over explicitly
  // (a runner withholds the master key from what a child inherits).
  command.env = std::vector<std::string>{};
  command.extraEnv = envEntries();
  command.onStart = [&run](pid_t pid) { run.pid = pid; };
  // The time limit of 60 seconds keeps a hanging eqo from blocking the test run.
  auto done =
      runner.run(Context::withTimeout(Context::background(), std::chrono::seconds(60)), command);
  run.status = done.exitCode;
  run.out = std::move(done.out);
  run.err = std::move(done.err);
  return run;
}

std::vector<nlohmann::json> FakeToolWorld::log() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(logPath());
  for (std::string line; std::getline(in, line);) {
    // One JSON value per line. Blank lines are skipped because parse() throws on them; a log that
    // does not exist yet yields an empty vector.
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace eqo::testing
