#include "base/failure_class.hpp"

#include <gtest/gtest.h>

namespace eqo {
namespace {

inline constexpr Sentinel kErrOther{"other failed"};

TEST(FailureClass, CommandErrorFoundThroughWrapping) {
  Error inner = classifiedError(FailureClass::Auth, "no account for google:work");
  Error outer = Error::wrap("context", inner);
  ASSERT_NE(commandErrorOf(outer), nullptr);
  EXPECT_EQ(commandErrorOf(outer)->message(), "no account for google:work");
  EXPECT_EQ(failureClassOf(*commandErrorOf(outer)), FailureClass::Auth);
  EXPECT_EQ(commandErrorOf(Error("plain")), nullptr);
  EXPECT_EQ(commandErrorOf(Error(kErrOther)), nullptr);
}

TEST(FailureClass, EachClassIsKeptAndIsNoOtherSentinel) {
  for (FailureClass failureClass : {FailureClass::User, FailureClass::Auth, FailureClass::Network,
                                    FailureClass::Throttled, FailureClass::Server}) {
    Error error = classifiedError(failureClass, "message");
    EXPECT_EQ(error.message(), "message");
    EXPECT_EQ(failureClassOf(error), failureClass);
    EXPECT_FALSE(error.is(kErrOther));
  }
}

}  // namespace
}  // namespace eqo
