/*
 * Receives SIGINT and SIGTERM as data instead of through handlers: they are blocked, a watcher
 * thread reads them from a signalfd, and each one read cancels the context. An eventfd lets the
 * destructor wake that thread.
 */
#include "util/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>

namespace eqo {
namespace {

sigset_t cancelSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void SignalCanceller::blockCancelSignals() {
  sigset_t set = cancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalCanceller::SignalCanceller(ContextPtr context) : context_(std::move(context)) {
  sigset_t set = cancelSignals();
  // New threads inherit this mask, and a signalfd needs its signals blocked, or their default
  // action would still end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

void SignalCanceller::start() {
  if (signalFd_ < 0 || stopFd_ < 0) return;
  std::call_once(started_, [this] { watcher_ = std::thread([this] { watch(); }); });
}

void SignalCanceller::watch() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked first, so a stop wins over a signal that is ready at the same moment.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info;
    if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      context_->cancel();
    }
  }
}

SignalCanceller::~SignalCanceller() {
  // Joinable only if start launched the thread. It must have ended before the descriptors it polls
  // are closed.
  if (watcher_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    watcher_.join();
  }
  if (signalFd_ >= 0) ::close(signalFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  // The signals stay blocked: the process is about to exit, and a signal
  // that arrived late must not kill it with a different status.
}

void SignalCanceller::restoreMask() {
  sigset_t set = cancelSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace eqo
