#pragma once

// A fake tool that only answers what the test scripted. The fixture (the
// JSON file named by the tool's fixture variable) holds "overrides" as in
// fake_tool.hpp, except that an argument given as "*" matches any one
// argument (for generated names). Every invocation is logged first; one that
// matches no entry fails with exit status 2.

#include <string>
#include <vector>

#include "fake_tool.hpp"

namespace fake {

inline bool argsMatch(const std::vector<std::string>& pattern,
                      const std::vector<std::string>& args) {
  if (pattern.size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (pattern[i] != "*" && pattern[i] != args[i]) return false;
  }
  return true;
}

[[noreturn]] inline void runScripted(const std::string& tool, const char* fixtureVariable, int argc,
                                     char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  logInvocation(tool, std::vector<std::string>(argv, argv + argc), {});
  json fixture = loadFixture(fixtureVariable);
  for (const auto& entry : fixture.value("overrides", json::array())) {
    if (!argsMatch(entry.value("args", std::vector<std::string>{}), args)) continue;
    answer(entry.value("stdout", std::string()), entry.value("stderr", std::string()),
           entry.value("exit", 0));
  }
  answer("", "fake " + tool + ": unscripted invocation\n", 2);
}

}  // namespace fake
