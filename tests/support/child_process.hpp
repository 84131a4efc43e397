#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace eqo::testing {

// A child process started from an argument vector with exactly `env` as its
// environment and an empty signal mask. Standard streams not given are
// connected to /dev/null. Killed (SIGKILL) and reaped on destruction unless
// waited for.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    int stdinFd = -1;   // -1: /dev/null
    int stdoutFd = -1;  // -1: /dev/null
    int stderrFd = -1;  // -1: /dev/null
  };

  explicit ChildProcess(const Options& options);  // throws std::runtime_error
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signum) const;
  // The raw wait status.
  int wait();
  // The exit status, or 128 + signal number.
  int exitCode();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// The given entries plus PATH from this process, for children that must find
// tools but see nothing else of the test's environment.
std::map<std::string, std::string> withPath(std::map<std::string, std::string> env);

}  // namespace eqo::testing
