#pragma once

#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo {

// An eventfd that becomes readable once the context is done, so that a poll
// on some other descriptor wakes for cancellation as it does for input.
class DoneSignal {
 public:
  explicit DoneSignal(const ContextPtr& context);
  ~DoneSignal();
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

  // -1 when the eventfd could not be created.
  int fd() const { return fd_; }

  // Waits until `fd` has input (or its end, or an error to read) or the
  // context is done. True when there is something to read; false once the
  // context is done.
  Result<bool> waitForInput(int fd) const;

 private:
  ContextPtr context_;
  int fd_;
  int createErrno_ = 0;
  Context::Subscription subscription_;
};

}  // namespace eqo
