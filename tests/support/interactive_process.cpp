/*
 * Starts a program with a pipe on each standard stream and lets a test converse with it. A
 * collector thread moves the output into result_ under mutex_ and signals changed_, on which
 * waitForErr() sleeps; write() and closeInput() work on the input pipe from the caller's thread.
 * finish() reaps the child, killing it at the deadline, and then joins the collector, so the
 * result it returns is no longer being added to. The destructor calls it with no time left if the
 * child was not reaped before.
 */
#include "support/interactive_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace eqo::testing {

InteractiveProcess::InteractiveProcess(const std::vector<std::string>& argv,
                                       std::map<std::string, std::string> env) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  // The copies that dup2 makes lack the close-on-exec flag, so the child keeps descriptors 0, 1
  // and 2 while the original pipe ends close at exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A child inherits the blocked signals of the thread that spawns it; the empty mask lets signals
  // reach it as usual.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  env.try_emplace("PATH", "/usr/bin:/bin");
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // The pointers are taken once `entries` is complete, because a growing vector moves its strings
  // and would leave them dangling.
  std::vector<char*> envp, args;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, words[0].c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_.reset(in[1]);
  out_.reset(out[0]);
  err_.reset(err[0]);
  // posix_spawn returns the error number itself, so `rc` and not errno goes into the message.
  if (rc != 0) {
    in_.reset();
    out_.reset();
    err_.reset();
    throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  }
  collector_ = std::thread([this] { collect(); });
}

InteractiveProcess::~InteractiveProcess() {
  if (pid_ > 0) finish(std::chrono::milliseconds(0));
}

void InteractiveProcess::collect() {
  char buffer[65536];
  while (out_.valid() || err_.valid()) {
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      Fd& fd = i == 0 ? out_ : err_;
      if (!fd.valid() || fds[i].revents == 0) continue;
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      // The lock is taken after the read and guards just the shared result, so a waiting test is
      // not held up by the system call.
      std::lock_guard lock(mutex_);
      if (n > 0) {
        (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::string InteractiveProcess::waitForErr(const std::string& text,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is checked before sleeping, so text that arrived earlier returns at once.
  // `ended_` stops the wait when no more output can come.
  changed_.wait_for(lock, timeout,
                    [&] { return ended_ || result_.err.find(text) != std::string::npos; });
  return result_.err;
}

void InteractiveProcess::write(const std::string& text) {
  std::size_t written = 0;
  while (in_.valid() && written < text.size()) {
    ssize_t n = ::write(in_.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

void InteractiveProcess::closeInput() {
  in_.reset();
}

RunResult InteractiveProcess::finish(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return result_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool killed = false;
  // waitpid() has no timeout, so the child is checked every 10 ms. With a timeout of 0 a child
  // still running is killed on the first pass.
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      killed = true;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Marks the child as reaped: a later finish() or the destructor must not signal a pid that the
  // system may have given to another process.
  pid_ = -1;
  if (collector_.joinable()) collector_.join();
  std::lock_guard lock(mutex_);
  if (killed) {
    // Death by signal is reported as shells do, as 128 plus the signal number: 137 for SIGKILL
    // (9).
    result_.status = 128 + SIGKILL;
  } else if (WIFEXITED(status)) {
    result_.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.status = 128 + WTERMSIG(status);
  }
  return result_;
}

std::string signInURL(const std::string& err) {
  const std::string marker = "Open this URL to continue sign-in:\n\n  ";
  auto start = err.find(marker);
  if (start == std::string::npos) return "";
  start += marker.size();
  return err.substr(start, err.find('\n', start) - start);
}

}  // namespace eqo::testing
