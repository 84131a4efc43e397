/*
 * Checks that a Secret starts empty, keeps the text it is given, and can be neither copied nor
 * moved.
 */
#include "crypto/secret.hpp"

#include <type_traits>

#include <gtest/gtest.h>

namespace eqo::crypto {
namespace {

static_assert(!std::is_copy_constructible_v<Secret> && !std::is_move_constructible_v<Secret>,
              "a secret leaves no unwiped copy behind");

TEST(Secret, HoldsItsTextUntilItGoes) {
  Secret empty;
  EXPECT_TRUE(empty.text().empty());
  Secret passphrase(std::string(64, 'p'));
  EXPECT_EQ(passphrase.text(), std::string(64, 'p'));
  // Appending through text() changes the held text itself: 64 + 1 = 65.
  passphrase.text() += "q";
  EXPECT_EQ(passphrase.text().size(), 65U);
}

}  // namespace
}  // namespace eqo::crypto
