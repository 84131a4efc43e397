/*
 * Checks that a failed Result keeps its sentinel on the way up through callers, whether a layer
 * wraps the error by hand or EQO_TRY hands it on.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

namespace eqo {
namespace {

inline constexpr Sentinel kErrA{"a failed"};
inline constexpr Sentinel kErrB{"b failed"};

Result<int> failing() {
  return fail(Error(kErrA));
}

Result<int> wrapped() {
  auto value = failing();
  if (!value) return fail(Error::wrap("outer", value.error()));
  return *value;
}

TEST(Error, SentinelSurvivesWrapping) {
  auto result = wrapped();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "outer: a failed");
  EXPECT_TRUE(result.error().is(kErrA));
  EXPECT_FALSE(result.error().is(kErrB));
}

Result<int> tryChain(bool ok) {
  auto step = [ok]() -> Result<int> {
    if (ok) return 20;
    return fail(Error(kErrB));
  };
  // On failure EQO_TRY returns from tryChain itself, so the addition runs on success alone: 20
  // becomes 21.
  int value = EQO_TRY(step());
  return value + 1;
}

TEST(Error, TryPropagatesOrYields) {
  EXPECT_EQ(*tryChain(true), 21);
  EXPECT_TRUE(tryChain(false).error().is(kErrB));
}

}  // namespace
}  // namespace eqo
