#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace eqo::testing {

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out;
  std::string err;
};

struct RunOptions {
  // The child's whole environment; PATH defaults to /usr/bin:/bin when absent.
  std::map<std::string, std::string> env;
  std::string input;  // written to standard input, which is then closed
  std::chrono::milliseconds timeout{60'000};
};

// Runs a program (absolute path or PATH search) and captures its output.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the built eqo binary with `args`.
RunResult runEqo(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs the built eqo in a home of its own: HOME is `home`, the configuration
// lives in `home`/config, nothing else of this process's environment.
RunResult runEqoAtHome(const std::string& home, const std::vector<std::string>& args);

}  // namespace eqo::testing
