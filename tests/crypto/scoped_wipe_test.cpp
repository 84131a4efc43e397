/*
 * Checks that a ScopedWipe leaves its string empty after both a normal and an early return.
 */
#include "crypto/scoped_wipe.hpp"

#include <string>

#include <gtest/gtest.h>

namespace eqo::crypto {
namespace {

TEST(ScopedWipe, EmptiesTheTextOnEveryWayOut) {
  std::string input = std::string(48, 'p') + "\n";
  auto sendAndLeave = [&](bool early) {
    ScopedWipe wiped(input);
    if (early) return 1;
    // 48 letters and a newline: the text stays whole while the guard lives.
    EXPECT_EQ(input.size(), 49U);
    return 2;
  };
  EXPECT_EQ(sendAndLeave(false), 2);
  EXPECT_TRUE(input.empty());
  input = "again";
  EXPECT_EQ(sendAndLeave(true), 1);
  EXPECT_TRUE(input.empty());
}

}  // namespace
}  // namespace eqo::crypto
