/*
 * Starts child processes and waits for them. A spec takes one of two routes: posix_spawnp with
 * attributes and file actions prepared beforehand, or, for a child that must die with its parent,
 * a hand-written fork and exec that repeats the same setup step by step in the child. Both build
 * the argument and environment arrays first and yield either a pid, which the caller must reap, or
 * an errno value. A setting added to one route has to be added to the other.
 */
#include "proc/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "util/fd.hpp"

namespace eqo::proc {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Stops at the first failing call and returns its error number, or 0. The signal mask, group and
// dispositions stored in the attributes take effect only through the matching bits in `flags`, so
// these are set last, once complete. Group 0 means a new group numbered after the child's own pid.
int configure(SpawnSetup& setup, const SpawnSpec& child) {
  sigset_t empty;
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGMASK;
  int rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (rc == 0 && child.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  if (rc == 0 && child.defaultSignals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    flags |= POSIX_SPAWN_SETSIGDEF;
    rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);

  const std::pair<int, int> streams[] = {
      {child.stdinFd, O_RDONLY}, {child.stdoutFd, O_WRONLY}, {child.stderrFd, O_WRONLY}};
  for (int target = 0; rc == 0 && target < 3; ++target) {
    auto [fd, mode] = streams[target];
    rc = fd == kDevNull
             ? posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", mode, 0)
             : posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
  }
  return rc;
}

// Between fork and exec only async-signal-safe calls. A failed exec sends
// its errno through `report` (close-on-exec, so a successful one sends
// nothing).
[[noreturn]] void execChild(const SpawnSpec& child, pid_t parent, int report, char** argv,
                            char** envp) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the prctl call sends no death signal. Checking after the request
  // closes that gap: the child has then been given another parent and quits.
  if (::getppid() != parent) ::_exit(127);
  if (child.ownProcessGroup) ::setpgid(0, 0);
  if (child.defaultSignals) {
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
  }
  // Unblocked only after the dispositions are reset, so that a SIGTERM arriving in between meets
  // the default action instead of an inherited one.
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  const int fds[] = {child.stdinFd, child.stdoutFd, child.stderrFd};
  for (int target = 0; target < 3; ++target) {
    int fd = fds[target];
    if (fd == kDevNull) fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal, so here
    // the flag is cleared by hand; otherwise exec would close the stream.
    if (fd == target) {
      ::fcntl(fd, F_SETFD, 0);
    } else if (fd < 0 || ::dup2(fd, target) < 0) {
      break;  // exec's errno cannot tell this apart; EBADF it is
    }
  }
  ::execvpe(child.program.c_str(), argv, envp);
  int code = errno;
  [[maybe_unused]] auto n = ::write(report, &code, sizeof code);
  ::_exit(127);
}

std::expected<pid_t, int> forkExec(const SpawnSpec& child, char** argv, char** envp) {
  int reportFds[2];
  if (::pipe2(reportFds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd reportRead(reportFds[0]);
  Fd reportWrite(reportFds[1]);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) execChild(child, parent, reportWrite.get(), argv, envp);
  // Our copy of the write end must go before the read, which would otherwise never see end of file
  // after a successful exec.
  reportWrite.reset();
  int code = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  // Nothing read means that exec closed the pipe. A full int is the errno of a failed exec; that
  // child is reaped here because the caller never learns its pid.
  if (n != sizeof code) return pid;
  waitForExit(pid);
  return std::unexpected(code);
}

}  // namespace

std::expected<pid_t, int> spawn(const SpawnSpec& child) {
  if (child.dieWithParent) {
    // Copies, since the pointer arrays need writable words. They are built before the fork because
    // allocating memory between fork and exec is not async-signal-safe.
    std::vector<std::string> argv = child.argv;
    std::vector<std::string> env = child.env;
    auto cArgv = cStrings(argv);
    auto cEnv = cStrings(env);
    return forkExec(child, cArgv.data(), cEnv.data());
  }
  SpawnSetup setup;
  int rc = configure(setup, child);
  std::vector<std::string> argv = child.argv;
  std::vector<std::string> env = child.env;
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(env);
  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawnp(&pid, child.program.c_str(), &setup.actions, &setup.attr, cArgv.data(),
                        cEnv.data());
  }
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

int waitForExit(pid_t pid) {
  int status = 0;
  // A signal handler may interrupt the wait, which then simply starts again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace eqo::proc
