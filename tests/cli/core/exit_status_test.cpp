/*
 * Checks that an error's failure class decides the exit status and message suffix, also when the
 * error is wrapped, and that a plain error gives 1.
 */
#include <gtest/gtest.h>

#include "cli/core/command_error.hpp"

namespace eqo::cli {
namespace {

TEST(ExitStatusTest, EachFailureClassHasItsStatusAndSuffix) {
  struct Case {
    FailureClass failureClass;
    int status;
    std::string message;
  } cases[] = {
      {FailureClass::User, 1, "eqo call: x (user error)"},
      {FailureClass::Auth, 2, "eqo call: x (auth error)"},
      {FailureClass::Network, 3, "eqo call: x (network error)"},
      {FailureClass::Throttled, 4, "eqo call: x (throttled)"},
      {FailureClass::Server, 5, "eqo call: x (server error)"},
  };
  for (const auto& c : cases) {
    // The added context must hide neither the class nor the message: "outer" is absent from the
    // text expected below.
    Error error = Error::wrap("outer", suffixedError(c.failureClass, "eqo call: x"));
    EXPECT_EQ(exitStatus(error), c.status) << c.message;
    EXPECT_EQ(commandErrorOf(error)->message(), c.message);
  }
  EXPECT_EQ(exitStatus(Error("not a command error")), 1);
}

}  // namespace
}  // namespace eqo::cli
