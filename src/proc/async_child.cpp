#include "proc/async_child.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "proc/runner.hpp"
#include "util/environment.hpp"
#include "util/files.hpp"

namespace eqo::proc {
namespace {

std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::string pathOf(const std::vector<std::string>& env) {
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return {};
}

// Between fork and exec only async-signal-safe calls: the child dies with
// its parent thread, leaves eqo's process group and blocked signals
// behind, and reports a failed exec through `report`.
[[noreturn]] void execChild(pid_t parent, int in, int out, int err, int report, const char* path,
                            char** argv, char** envp) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::execve(path, argv, envp);
  int code = errno;
  [[maybe_unused]] auto n = ::write(report, &code, sizeof code);
  ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<AsyncChild>> AsyncChild::spawn(boost::asio::io_context& loop,
                                                      const AsyncCommand& command, ExitFn onExit) {
  auto path = lookPath(command.program, pathOf(command.env));
  if (!path) return fail(path.error());
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = command.env;
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(env);

  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int reportFds[2];
  if (::pipe2(reportFds, O_CLOEXEC) != 0) return fail(systemError("pipe", errno));
  Fd reportRead(reportFds[0]);
  Fd reportWrite(reportFds[1]);
  int out = command.outFd >= 0 ? command.outFd : devNull.get();
  int err = command.errFd >= 0 ? command.errFd : devNull.get();

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(systemError("fork", errno));
  if (pid == 0) {
    execChild(parent, devNull.get(), out, err, reportWrite.get(), path->c_str(), cArgv.data(),
              cEnv.data());
  }
  reportWrite.reset();
  int code = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (n == sizeof code) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failf("fork/exec {}: {}", *path, errnoError(code).message());
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int saved = errno;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void AsyncChild::watch() {
  pidfd_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                    [this](const boost::system::error_code& ec) {
                      if (ec) return;
                      int status = 0;
                      pid_t got;
                      while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
                      }
                      exited_ = true;
                      killTimer_.cancel();
                      // The callback may destroy this object.
                      auto onExit = std::move(onExit_);
                      if (got == pid_ && onExit) onExit(status);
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
  killTimer_.expires_after(grace);
  killTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) signalGroup(SIGKILL);
  });
}

void AsyncChild::kill() {
  signalGroup(SIGKILL);
}

}  // namespace eqo::proc
