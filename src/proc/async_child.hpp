#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace eqo::proc {

// A child that runs alongside the event loop instead of blocking a thread.
struct AsyncCommand {
  std::string program;            // a path, or a bare name searched on PATH of `env`
  std::vector<std::string> args;  // the arguments after word 0
  std::vector<std::string> env;   // the child's whole environment
  // Where the child's standard output and error go; /dev/null when absent.
  // Both may name the same descriptor (a log file).
  int outFd = -1;
  int errFd = -1;
};

// A running child watched through its pidfd. It runs in its own process
// group, with an empty signal mask, and is killed (SIGKILL) when the thread
// that started it — the event loop's — ends, so no child outlives eqo.
// Use from the loop's thread only.
class AsyncChild {
 public:
  using ExitFn = std::function<void(int waitStatus)>;

  // Starts the child; `onExit` runs on the loop once it has ended and been
  // reaped. The error reads "fork/exec <path>: <why>".
  static Result<std::unique_ptr<AsyncChild>> spawn(boost::asio::io_context& loop,
                                                   const AsyncCommand& command, ExitFn onExit);
  ~AsyncChild();
  AsyncChild(const AsyncChild&) = delete;
  AsyncChild& operator=(const AsyncChild&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return !exited_; }

  // SIGTERM to the child's group, SIGKILL after `grace` if it is still there.
  void stop(std::chrono::steady_clock::duration grace);
  void kill();

 private:
  AsyncChild(boost::asio::io_context& loop, pid_t pid, int pidfd, ExitFn onExit);
  void watch();
  void signalGroup(int sig);

  pid_t pid_;
  boost::asio::posix::stream_descriptor pidfd_;
  boost::asio::steady_timer killTimer_;
  ExitFn onExit_;
  bool exited_ = false;
};

}  // namespace eqo::proc
