/*
 * Starts a child through proc::spawn and reaps it at most once: wait() collects the status and
 * keeps it, and exitCode(), signal() and the destructor go by what wait() has recorded.
 */
#include "support/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "proc/spawn.hpp"

namespace eqo::testing {

ChildProcess::ChildProcess(const Options& options) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : options.env) entries.push_back(name + "=" + value);
  auto spawned = proc::spawn({.program = options.argv.at(0),
                              .argv = options.argv,
                              .env = std::move(entries),
                              .stdinFd = options.stdinFd,
                              .stdoutFd = options.stdoutFd,
                              .stderrFd = options.stderrFd,
                              .ownProcessGroup = false});
  if (!spawned) {
    throw std::runtime_error("spawn " + options.argv[0] + ": " + std::strerror(spawned.error()));
  }
  pid_ = *spawned;
}

ChildProcess::~ChildProcess() {
  // The kill comes first because waiting for a child that is still running would block.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void ChildProcess::signal(int signum) const {
  // Once reaped, the pid may belong to an unrelated process, so it must not be signalled.
  if (!reaped_) ::kill(pid_, signum);
}

int ChildProcess::wait() {
  if (reaped_) return status_;
  status_ = proc::waitForExit(pid_);
  reaped_ = true;
  return status_;
}

int ChildProcess::exitCode() {
  int status = wait();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

std::map<std::string, std::string> withPath(std::map<std::string, std::string> env) {
  const char* path = std::getenv("PATH");
  // emplace keeps a PATH that env already has.
  env.emplace("PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  return env;
}

}  // namespace eqo::testing
