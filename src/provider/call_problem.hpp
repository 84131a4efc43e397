#pragma once

#include <optional>
#include <string>

#include "base/failure_class.hpp"
#include "base/handle.hpp"
#include "util/error.hpp"

namespace eqo::provider {

// What went wrong with an authorised call, worded for the person who made
// it: the class decides the exit status, the text names the cause and, where
// there is one, the command that mends it.
struct CallProblem {
  FailureClass failureClass;
  std::string text;
};

// The problem the final response's status means; none for 2xx.
std::optional<CallProblem> statusProblem(int status);

// The circumstances of a failed send that its wording depends on.
struct SendCircumstances {
  // The call's own deadline had passed when it failed.
  bool timedOut = false;
  // How the deadline is named ("timeout after 30s").
  std::string timeoutText;
};

// The problem a failure of AuthorizedCall::send means. A refresh or transport
// failure past the deadline is the timeout; the rest keep their sentinel's
// wording, and a failure outside them keeps its text as a network problem.
CallProblem sendProblem(const Error& error, const Handle& handle,
                        const SendCircumstances& circumstances);

}  // namespace eqo::provider
