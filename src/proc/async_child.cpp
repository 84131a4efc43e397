/*
 * Starts a child process and reports its end through an event loop. spawn resolves the program,
 * starts it and opens a pidfd; watch then arms one wait on that descriptor, whose handler reaps
 * the child, sets exited_ and calls the exit callback. stop, kill and the destructor signal
 * through signalGroup, which does nothing once exited_ is set, because a reaped pid may belong to
 * another process.
 */
#include "proc/async_child.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "proc/runner.hpp"
#include "proc/spawn.hpp"
#include "util/files.hpp"

namespace eqo::proc {
namespace {

std::string pathOf(const std::vector<std::string>& env) {
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<AsyncChild>> AsyncChild::spawn(boost::asio::io_context& loop,
                                                      const AsyncCommand& command, ExitFn onExit) {
  auto path = lookPath(command.program, pathOf(command.env));
  if (!path) return fail(path.error());
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  auto started = proc::spawn({.program = *path,
                              .argv = std::move(argv),
                              .env = command.env,
                              .stdoutFd = command.outFd >= 0 ? command.outFd : kDevNull,
                              .stderrFd = command.errFd >= 0 ? command.errFd : kDevNull,
                              .defaultSignals = true,
                              .dieWithParent = true});
  if (!started) return failf("fork/exec {}: {}", *path, errnoError(started.error()).message());
  pid_t pid = *started;
  // An unreaped child keeps its pid even after it has ended, so the descriptor refers to this
  // child and no other.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Saved first, since the kill and the wait below can overwrite errno.
    int saved = errno;
    ::kill(-pid, SIGKILL);
    waitForExit(pid);
    return fail(systemError("pidfd_open", saved));
  }
  std::unique_ptr<AsyncChild> child(new AsyncChild(loop, pid, pidfd, std::move(onExit)));
  child->watch();
  return child;
}

AsyncChild::AsyncChild(boost::asio::io_context& loop, pid_t pid, int pidfd, ExitFn onExit)
    : pid_(pid), pidfd_(loop, pidfd), killTimer_(loop), onExit_(std::move(onExit)) {}

AsyncChild::~AsyncChild() {
  if (!exited_) {
    // Nobody waits any more: end the child and reap it here.
    signalGroup(SIGKILL);
    waitForExit(pid_);
  }
}

void AsyncChild::watch() {
  pidfd_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                    [this](const boost::system::error_code& ec) {
                      // An error means the wait was cancelled, as when destruction closes the
                      // descriptor. `this` may be gone by then, so no member may be touched before
                      // this check.
                      if (ec) return;
                      int status = waitForExit(pid_);
                      exited_ = true;
                      killTimer_.cancel();
                      // The callback may destroy this object.
                      auto onExit = std::move(onExit_);
                      // With status -1 the callback is dropped, and the owner can learn of the end
                      // only through running().
                      if (status != -1 && onExit) onExit(status);
                    });
}

void AsyncChild::signalGroup(int sig) {
  if (exited_) return;
  // The group dies with the child's own pid as its id; kill the child too
  // in case it left its group.
  ::kill(-pid_, sig);
  ::kill(pid_, sig);
}

void AsyncChild::stop(std::chrono::steady_clock::duration grace) {
  if (exited_) return;
  signalGroup(SIGTERM);
  // Setting a new expiry cancels a wait still pending, so a second stop() starts the grace afresh.
  // The exit handler's cancel likewise arrives as an error and sends no SIGKILL.
  killTimer_.expires_after(grace);
  killTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) signalGroup(SIGKILL);
  });
}

void AsyncChild::kill() {
  signalGroup(SIGKILL);
}

}  // namespace eqo::proc
