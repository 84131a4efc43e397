#pragma once

#include <string_view>

#include "proc/runner.hpp"
#include "util/context.hpp"

namespace eqo::transfer {

// How the two ends of a relay finished.
struct Relayed {
  proc::Completed sent;
  proc::Completed received;
  // The sender failed, so the receiver was ended before it saw the end of
  // its input (it never takes a cut-off stream for a whole one).
  bool receiverStopped = false;
  // The receiver failed or stopped reading, so the sender was ended.
  bool senderStopped = false;
};

// Runs `sender` and `receiver` at the same time, `lead` and then the
// sender's standard output flowing through a pipe into the receiver's
// standard input: nothing is held in between. The sender runs in a separate
// task, the receiver in the calling one; the pipe is closed with the
// sender's result. The sender's outSink is taken over by the relay; what
// either was given on standard input is wiped once both have run.
Relayed relay(const ContextPtr& context, proc::Runner& runner, proc::Command sender,
              std::string_view lead, proc::Command receiver);

}  // namespace eqo::transfer
