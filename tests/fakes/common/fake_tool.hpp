#pragma once

// Shared plumbing of the fake outside tools: the fixture that drives one
// test, the invocation log tests assert on, and canned answers.
//
// Environment:
//   FAKE_<TOOL>_FIXTURE  JSON fixture file (tool-specific keys, see each fake)
//   FAKE_TOOL_LOG        file that gets one JSON line per invocation:
//                        {"tool", "argv", "env": {recorded keys that are set},
//                         "pid", "ppid"}
//
// Every fixture may hold "overrides": a list of
//   {"args": [argv after word 0], "stdout": "...", "stderr": "...",
//    "exit": 0, "delay_ms": 0}
// An invocation whose arguments equal "args" exactly gets that answer
// instead of the tool's own behaviour.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake {

using nlohmann::json;

inline json loadFixture(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return json::object();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const json::exception& e) {
    std::cerr << "fake: bad fixture " << path << ": " << e.what() << "\n";
    std::exit(97);
  }
}

inline void logInvocation(const std::string& tool, const std::vector<std::string>& argv,
                          const std::vector<std::string>& recordedKeys) {
  const char* path = std::getenv("FAKE_TOOL_LOG");
  if (path == nullptr || *path == '\0') return;
  json env = json::object();
  for (const auto& key : recordedKeys) {
    if (const char* value = std::getenv(key.c_str())) env[key] = value;
  }
  json line = {
      {"tool", tool}, {"argv", argv}, {"env", env}, {"pid", ::getpid()}, {"ppid", ::getppid()}};
  std::string text = line.dump() + "\n";
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

inline void sleepMs(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] inline void answer(const std::string& out, const std::string& err, int code) {
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
  std::exit(code);
}

// Applies a matching override, if any (does not return then).
inline void applyOverride(const json& fixture, const std::vector<std::string>& args) {
  if (!fixture.contains("overrides")) return;
  for (const auto& entry : fixture["overrides"]) {
    if (entry.value("args", std::vector<std::string>{}) != args) continue;
    sleepMs(entry.value("delay_ms", 0L));
    answer(entry.value("stdout", std::string()), entry.value("stderr", std::string()),
           entry.value("exit", 0));
  }
}

}  // namespace fake
