#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/runner.hpp"
#include "support/fake_tools.hpp"

namespace eqo::testing {

// A machine whose whatsapp:biz is bound to the fake wacli's account biz;
// catch-up is off unless a test turns it on.
class WhatsAppWorld : public FakeToolWorld {
 public:
  WhatsAppWorld() {
    writeConfig("whatsapp:\n    biz:\n        account: biz\n");
    env()["EQO_NO_CATCHUP"] = "1";
    wacliFixture({{"accounts", {{"biz", {{"authenticated", true}}}}}});
  }

  // The wacli runs the fake logged, catch-up syncs left out.
  std::vector<nlohmann::json> wacliCalls() const {
    std::vector<nlohmann::json> calls;
    for (auto& entry : log()) {
      bool sync = false;
      for (const auto& word : entry["argv"]) sync = sync || word == "sync";
      if (!sync) calls.push_back(entry);
    }
    return calls;
  }

  // The words after `wacli --account biz --json` of the last wacli run.
  std::vector<std::string> lastWacliWords() const {
    auto calls = wacliCalls();
    if (calls.empty()) return {};
    auto argv = calls.back()["argv"].get<std::vector<std::string>>();
    return argv.size() < 4 ? argv : std::vector<std::string>(argv.begin() + 4, argv.end());
  }

  // A new directory in the world's own directory.
  std::string makeDir(const std::string& name) const {
    std::string dir = configDir() + "/../../" + name;
    std::filesystem::create_directories(dir);
    return std::filesystem::canonical(dir).string();
  }

  // Runs eqo with `dir` as its working directory.
  EqoRun eqoIn(const std::string& dir, const std::vector<std::string>& args) const {
    proc::ProcessRunner runner(Environment{{{"PATH", "/usr/bin:/bin"}}});
    proc::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "cd \"$0\" && exec \"$@\"", dir, EQO_BINARY};
    command.args.insert(command.args.end(), args.begin(), args.end());
    // eqo itself, so the world's whole environment is handed over explicitly
    // (a runner withholds the master key from what a child inherits).
    command.env = std::vector<std::string>{};
    command.extraEnv = envEntries();
    auto done =
        runner.run(Context::withTimeout(Context::background(), std::chrono::seconds(60)), command);
    return EqoRun{done.exitCode, std::move(done.out), std::move(done.err), 0};
  }
};

}  // namespace eqo::testing
