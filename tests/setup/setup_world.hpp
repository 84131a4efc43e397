#pragma once

// A private machine for driving `eqo setup` end to end: a bin directory with
// the scripted gcloud and az fakes, a home and configuration directory, and
// helpers to script the fakes, read their argv log and check the NDJSON
// events eqo prints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace eqo::testing {

using nlohmann::json;
using Args = std::vector<std::string>;

// What a fake answers to one argument vector ("*" matches any argument).
inline json on(Args args, std::string out = "", int exit = 0, std::string err = "") {
  return json{{"args", std::move(args)}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
}

// Splits NDJSON, failing the test on any line that is not one JSON object.
inline std::vector<json> ndjson(const std::string& text) {
  std::vector<json> events;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    json event = json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object()) << "not a JSON object line: " << line;
    if (!event.is_object()) continue;
    EXPECT_TRUE(event.contains("event")) << line;
    for (char c : {'<', '>', '&'}) {
      EXPECT_EQ(line.find(c), std::string::npos) << "unescaped " << c << " in " << line;
    }
    events.push_back(std::move(event));
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return events;
}

class SetupWorld {
 public:
  explicit SetupWorld(bool withTools = true) : bin_(dir_.file("bin")) {
    bool ready = makeDirs(bin_) && makeDirs(dir_.file("home"));
    if (withTools) {
      ready = ready &&
              ::symlink(fakePath("fake-gcloud").c_str(), (bin_ + "/gcloud").c_str()) == 0 &&
              ::symlink(fakePath("fake-az").c_str(), (bin_ + "/az").c_str()) == 0;
    }
    EXPECT_TRUE(ready) << "cannot prepare " << dir_.path();
    env_ = {{"PATH", bin_ + ":/usr/bin:/bin"},
            {"HOME", dir_.file("home")},
            {"XDG_CONFIG_HOME", dir_.file("config")},
            {"FAKE_TOOL_LOG", dir_.file("tools.log")},
            {"FAKE_GCLOUD_FIXTURE", dir_.file("gcloud.json")},
            {"FAKE_AZ_FIXTURE", dir_.file("az.json")}};
  }

  TempDir& dir() { return dir_; }
  std::map<std::string, std::string>& env() { return env_; }
  std::string home() const { return dir_.file("home"); }
  std::string configDir() const { return dir_.file("config/eqo"); }
  std::string configPath() const { return configDir() + "/config.yaml"; }
  std::string statePath(const std::string& provider, const std::string& label) const {
    return configDir() + "/setup-state/" + provider + "-" + label + ".yaml";
  }
  bool exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }

  void gcloud(const std::vector<json>& answers) { script("gcloud.json", answers); }
  void az(const std::vector<json>& answers) { script("az.json", answers); }

  RunResult eqo(const Args& args) {
    RunOptions options;
    options.env = env_;
    return runEqo(args, options);
  }
  // Runs a resume command as a driver would: its words after "eqo", plus
  // whatever the last event asked for.
  RunResult resume(const std::string& command, const Args& extra = {}) {
    Args words;
    std::istringstream in(command);
    for (std::string word; in >> word;) words.push_back(word);
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "eqo");
    Args args(words.begin() + 1, words.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return eqo(args);
  }

  // The argument vectors (after word 0) `tool` ran with since the last call.
  std::vector<Args> calls(const std::string& tool) {
    std::vector<Args> out;
    std::ifstream in(dir_.file("tools.log"));
    int index = 0;
    for (std::string line; std::getline(in, line); ++index) {
      if (index < seen_) continue;
      json entry = json::parse(line);
      if (entry["tool"] != tool) continue;
      auto argv = entry["argv"].get<Args>();
      out.emplace_back(argv.begin() + 1, argv.end());
    }
    return out;
  }
  // Forgets the invocations logged so far.
  void clearCalls() {
    std::ifstream in(dir_.file("tools.log"));
    seen_ = 0;
    for (std::string line; std::getline(in, line);) ++seen_;
  }

 private:
  void script(const std::string& name, const std::vector<json>& answers) {
    dir_.write(name, json{{"overrides", answers}}.dump());
  }

  TempDir dir_;
  std::string bin_;
  std::map<std::string, std::string> env_;
  int seen_ = 0;
};

}  // namespace eqo::testing
