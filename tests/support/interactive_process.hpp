#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "util/fd.hpp"

namespace eqo::testing {

// A program run with pipes on all three standard streams, for tests that
// talk to it while it runs: read what it printed so far, wait for a text,
// write a line to its standard input. Killed on destruction if still running.
class InteractiveProcess {
 public:
  // `env` is the child's whole environment (PATH defaults to /usr/bin:/bin).
  InteractiveProcess(const std::vector<std::string>& argv, std::map<std::string, std::string> env);
  ~InteractiveProcess();
  InteractiveProcess(const InteractiveProcess&) = delete;
  InteractiveProcess& operator=(const InteractiveProcess&) = delete;

  // Standard error so far, after waiting up to `timeout` for it to contain
  // `text` (it may not, when the time ran out or the program ended).
  std::string waitForErr(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void write(const std::string& text);
  void closeInput();
  // Waits for the program to end (killing it after `timeout`) and returns
  // its status and everything it printed. Standard input stays as it is.
  RunResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void collect();

  pid_t pid_ = -1;
  Fd in_;
  Fd out_;
  Fd err_;
  std::mutex mutex_;
  std::condition_variable changed_;
  RunResult result_;
  bool ended_ = false;  // both output pipes closed
  std::thread collector_;
};

// The URL that eqo printed under "Open this URL to continue sign-in:".
std::string signInURL(const std::string& err);

}  // namespace eqo::testing
