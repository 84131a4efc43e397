#pragma once

#include <thread>

#include "util/context.hpp"

namespace eqo {

// Turns SIGINT and SIGTERM into cancellation of `context` for as long as it
// lives: the signals are blocked in every thread and read from a signalfd,
// so they never end the process by themselves. Create it in main before any
// other thread starts. Child processes must be started with an empty signal
// mask (posix_spawnattr_setsigmask) and exec replacement must unblock the two
// signals first; `unblockedMask` gives the mask to restore.
class SignalCanceller {
 public:
  explicit SignalCanceller(ContextPtr context);
  ~SignalCanceller();
  SignalCanceller(const SignalCanceller&) = delete;
  SignalCanceller& operator=(const SignalCanceller&) = delete;

  // Restores the signal mask the process had before, in the calling thread.
  static void restoreMask();
  // Blocks SIGINT and SIGTERM in the calling thread again (after a failed
  // exec replacement).
  static void blockCancelSignals();

 private:
  ContextPtr context_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread watcher_;
};

}  // namespace eqo
