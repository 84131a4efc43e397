/*
 * Runs SecretKeyring against a keyring service that each test starts for itself through
 * KeyringSession. The session is exported to the process before the keyring is built from its
 * environment, and the same keyring object then stays in use while the session is locked,
 * restarted or frozen. The tests keep apart the failures a caller must not confuse: no such
 * secret, keyring locked, and keyring unavailable.
 */
#include "vault/secret_keyring.hpp"

#include <gtest/gtest.h>

#include "support/keyring_session.hpp"

namespace eqo::vault {
namespace {

using namespace std::chrono_literals;
using testing::KeyringSession;

TEST(SecretKeyringTest, StoresReplacesAndReadsSecrets) {
  KeyringSession session;
  session.exportToProcess();
  SecretKeyring keyring(session.environment());

  auto absent = keyring.read("eqovault", "master-key");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().is(kErrNoSuchSecret)) << absent.error().message();

  ASSERT_TRUE(keyring.store("eqovault", "master-key", "first"));
  // A second store under the same service and account replaces the item, so the count below stays
  // 1.
  ASSERT_TRUE(keyring.store("eqovault", "master-key", "second"));
  EXPECT_EQ(keyring.read("eqovault", "master-key").value(), "second");
  EXPECT_EQ(session.countItems("eqovault", "master-key"), 1);
  EXPECT_FALSE(keyring.read("eqovault", "other-account"));
}

TEST(SecretKeyringTest, LockedKeyringIsNeitherAbsentNorWritable) {
  KeyringSession session;
  session.exportToProcess();
  SecretKeyring keyring(session.environment());
  ASSERT_TRUE(keyring.store("eqovault", "master-key", "kept"));

  session.lockLoginKeyring();
  auto read = keyring.read("eqovault", "master-key");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(kErrKeyringLocked)) << read.error().message();
  auto stored = keyring.store("eqovault", "master-key", "replacement");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().is(kErrKeyringLocked)) << stored.error().message();

  // The restart makes the keyring readable again, and "kept" shows that the refused store changed
  // nothing.
  session.restartKeyring();
  EXPECT_EQ(keyring.read("eqovault", "master-key").value(), "kept");
}

TEST(SecretKeyringTest, MissingServiceOrBusIsUnavailable) {
  KeyringSession busOnly(KeyringSession::Mode::kBusOnly);
  busOnly.exportToProcess();
  SecretKeyring noService(busOnly.environment());
  SecretKeyring noBus(Environment{});

  for (Keyring* keyring : {static_cast<Keyring*>(&noService), static_cast<Keyring*>(&noBus)}) {
    auto read = keyring->read("eqovault", "master-key");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(kErrKeyringUnavailable)) << read.error().message();
    auto stored = keyring->store("eqovault", "master-key", "x");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().is(kErrKeyringUnavailable)) << stored.error().message();
  }
}

TEST(SecretKeyringTest, HungServiceFailsWithinTheTimeout) {
  KeyringSession session;
  session.exportToProcess();
  SecretKeyring keyring(session.environment(), 300ms);
  session.freezeKeyring();
  auto read = keyring.read("eqovault", "master-key");
  // Thaw before the first ASSERT, because a failing ASSERT returns from the test and would skip
  // it.
  session.thawKeyring();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "keyring did not answer within 300ms");
  // A caller that took a timeout for an absent secret could go on to create a new one.
  EXPECT_FALSE(read.error().is(kErrNoSuchSecret));
}

}  // namespace
}  // namespace eqo::vault
