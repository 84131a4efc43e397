/*
 * Forks a program onto a pseudo-terminal: the parent keeps the master end, and the child gets the
 * slave as its standard input, output and error. waitFor() and finish() both poll the master and
 * append what they read to shown_, so output taken by one is still there for the other. finish()
 * ends in exitStatus(), which reaps the child and sets reaped_; the destructor kills and reaps the
 * child only while that flag is unset.
 */
#include "support/pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace eqo::testing {

PtyProcess::PtyProcess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::string slave = ::ptsname(master_);
  std::vector<std::string> words = argv;
  std::map<std::string, std::string> all = env;
  all.emplace("PATH", "/usr/bin:/bin");
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  // These pointers refer into words and entries, so neither vector may change from here on.
  // Everything is built before fork() so that the child has little left to do but make system
  // calls.
  std::vector<char*> args, envp;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A signal mask survives exec, so without this reset a signal blocked in the test process
    // would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
}

int PtyProcess::finish() {
  // Bounded so that a program that never ends fails the test instead of
  // hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      break;
    }
    pollfd p{master_, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      // The program may be gone while a process it left behind holds the
      // terminal open; what it wrote has been read by now.
      siginfo_t info{};
      // WNOWAIT leaves the child waitable, so exitStatus() can still collect its status
      // afterwards.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        break;
      }
      continue;
    }
    char buffer[512];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once every holder of the terminal closed it
    shown_.append(buffer, static_cast<std::size_t>(n));
  }
  return exitStatus();
}

bool PtyProcess::waitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The search covers all of shown_, so text that appeared before this call matches at once.
  while (shown_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    shown_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool PtyProcess::type(const std::string& text) {
  return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool PtyProcess::echoOn() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return (t.c_lflag & ECHO) != 0;
}

int PtyProcess::exitStatus() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  // An exit with 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace eqo::testing
