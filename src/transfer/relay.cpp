#include "transfer/relay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "crypto/wipe.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/write_all.hpp"

namespace eqo::transfer {
namespace {

// Writes all of `data`; false once the reader has gone (or the pipe broke).
bool writeWhole(int fd, std::string_view data) {
  return writeAll(fd, data).has_value();
}

// A reader that has gone must show up as EPIPE on this thread, not as a
// SIGPIPE that ends the process. Children start with an empty mask.
void blockBrokenPipeSignal() {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
}

proc::Completed failedRun(Error error) {
  proc::Completed completed;
  completed.error = std::move(error);
  return completed;
}

}  // namespace

Relayed relay(const ContextPtr& context, proc::Runner& runner, proc::Command sender,
              std::string_view lead, proc::Command receiver) {
  Relayed relayed;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    Error error = systemError("pipe", errno);
    relayed.sent = failedRun(error);
    relayed.received = failedRun(error);
    return relayed;
  }
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);
  ContextPtr sending = Context::withCancel(context);
  ContextPtr receiving = Context::withCancel(context);

  // Set from either task: the receiver failed, or stopped reading.
  std::atomic<bool> senderStopped = false;
  auto stopSender = [&] {
    senderStopped = true;
    sending->cancel();
  };

  std::thread senderTask([&] {
    blockBrokenPipeSignal();
    if (!writeWhole(writeEnd.get(), lead)) stopSender();
    sender.outSink = [&](std::string_view piece) {
      if (!senderStopped && !writeWhole(writeEnd.get(), piece)) stopSender();
    };
    relayed.sent = runner.run(sending, sender);
    if (!relayed.sent.ok() && !sending->done()) {
      relayed.receiverStopped = true;
      receiving->cancel();
    }
    writeEnd.reset();
  });

  // Once the receiver holds its end, ours must go, or a receiver that quits
  // early would leave the sender blocked on a pipe nobody reads.
  auto started = std::move(receiver.onStart);
  receiver.stdinFd = readEnd.get();
  receiver.onStart = [&](pid_t pid) {
    readEnd.reset();
    if (started) started(pid);
  };
  relayed.received = runner.run(receiving, receiver);
  readEnd.reset();
  if (!relayed.received.ok() && !receiving->done()) stopSender();
  senderTask.join();
  relayed.senderStopped = senderStopped;
  // What the sender read on standard input may be a passphrase; it goes with
  // the run rather than with the freed memory.
  if (sender.stdinData) crypto::wipe(*sender.stdinData);
  if (receiver.stdinData) crypto::wipe(*receiver.stdinData);
  return relayed;
}

}  // namespace eqo::transfer
