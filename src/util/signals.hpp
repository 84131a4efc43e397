#pragma once

#include <mutex>
#include <thread>

#include "util/context.hpp"

namespace eqo {

// Turns SIGINT and SIGTERM into cancellation of `context` for as long as it
// lives: the signals are blocked in every thread and read from a signalfd,
// so they never end the process by themselves. Create it in main before any
// other thread starts. The thread that reads the signals starts with
// `start`, which the entry point ties to the first wait on the root context:
// a command that never waits starts no thread (and a signal that arrives
// meanwhile cancels the context as soon as the thread runs). Child processes must be started with
// an empty signal mask (posix_spawnattr_setsigmask) and exec replacement must unblock the two
// signals first; `unblockedMask` gives the mask to restore.
class SignalCanceller {
 public:
  explicit SignalCanceller(ContextPtr context);
  ~SignalCanceller();
  SignalCanceller(const SignalCanceller&) = delete;
  SignalCanceller& operator=(const SignalCanceller&) = delete;

  // Starts reading the signals; only the first call does anything.
  void start();

  // Restores the signal mask the process had before, in the calling thread.
  static void restoreMask();
  // Blocks SIGINT and SIGTERM in the calling thread again (after a failed
  // exec replacement).
  static void blockCancelSignals();

 private:
  void watch();

  ContextPtr context_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::once_flag started_;
  std::thread watcher_;
};

}  // namespace eqo
