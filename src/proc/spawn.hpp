#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace eqo::proc {

// Where a child's standard stream goes: a descriptor of ours (duplicated onto
// the stream; give the stream's own number to pass it through) or /dev/null.
inline constexpr int kDevNull = -1;

// One child process to start. Every child of eqo starts from this: an
// argument vector (never a shell), an explicit environment and an empty
// signal mask (eqo blocks SIGINT and SIGTERM in all its threads).
struct SpawnSpec {
  // A path, or a bare name searched on this process's PATH.
  std::string program;
  std::vector<std::string> argv;  // word 0 included
  std::vector<std::string> env;   // "KEY=value", the child's whole environment
  int stdinFd = kDevNull;
  int stdoutFd = kDevNull;
  int stderrFd = kDevNull;
  // Its own process group, so that a terminal's Ctrl-C does not reach it and
  // the whole tree can be killed at once.
  bool ownProcessGroup = true;
  // Default dispositions for SIGINT, SIGTERM, SIGPIPE, SIGHUP and SIGQUIT.
  bool defaultSignals = false;
  // SIGKILL the child when the thread that started it ends, so that a
  // long-running child never outlives eqo. posix_spawn has no hook for
  // this, so such a child is started by fork and exec.
  bool dieWithParent = false;
};

// Starts the child and returns its pid (the caller reaps it), or the errno
// value of the failed start, from which each caller words its own message.
std::expected<pid_t, int> spawn(const SpawnSpec& child);

// Pointers to the words followed by a null pointer, as exec and spawn take
// them; valid while `words` is unchanged.
std::vector<char*> cStrings(std::vector<std::string>& words);

// Waits for the child and returns its raw wait status; -1 when there is no
// such child.
int waitForExit(pid_t pid);

}  // namespace eqo::proc
