#include "provider/stored_token.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "support/memory_keyring.hpp"
#include "support/refresh_only_provider.hpp"
#include "support/temp_dir.hpp"
#include "vault/file_store.hpp"
#include "vault/handle_digest.hpp"

namespace eqo::provider {
namespace {

using testing::TempDir;

class SystemTime final : public Clock {
 public:
  TimePoint now() const override { return SystemClock().now(); }
};

// A provider whose refresh always answers with a rotated refresh token, and
// lets a test act while the refresh is in flight (as another eqo would).
class RotatingProvider final : public testing::RefreshOnlyProvider {
 public:
  std::function<void()> duringRefresh = [] {};
  int refreshes = 0;

  Result<TokenGrant> refresh(const ContextPtr&, const RecordPtr& record) override {
    ++refreshes;
    duringRefresh();
    auto fresh = std::make_shared<vault::TokenRecord>(*record);
    fresh->refreshToken = "rotated";
    fresh->accessToken = "fresh-access";
    fresh->expiresAt = SystemClock().now() + std::chrono::hours(1);
    return TokenGrant{"fresh-access", fresh};
  }
};

class StoredTokenTest : public ::testing::Test {
 protected:
  vault::TokenRecord due(const std::string& label) const {
    vault::TokenRecord r;
    r.provider = "google";
    r.label = label;
    r.refreshToken = "original";
    r.accessToken = "stale-access";
    return r;  // never expires: due at once
  }

  TempDir dir_;
  vault::FileStore store_{dir_.file("eqo/cred.json"), crypto::base64Encode(std::string(32, 'k')),
                          std::make_shared<testing::MemoryKeyring>()};
  SystemTime clock_;
  StoredToken tokens_{store_, clock_, dir_.file("eqo/locks")};
  RotatingProvider provider_;
  ContextPtr ctx_ = Context::background();
};

// A refresh writes its token back only over the record it started from:
// whatever another process did to the login meanwhile stays done, and the
// caller still gets the token it obtained.
TEST_F(StoredTokenTest, WriteBackNeverUndoesAConcurrentChange) {
  struct Case {
    std::string name;
    std::function<void(vault::Store&, const ContextPtr&)> meanwhile;
    std::optional<std::string> storedRefreshToken;  // nullopt: no record
  };
  std::vector<Case> cases = {
      {"nothing happened", [](vault::Store&, const ContextPtr&) {}, "rotated"},
      {"forgotten",
       [](vault::Store& store, const ContextPtr& ctx) {
         ASSERT_TRUE(store.remove(ctx, "google:work"));
       },
       std::nullopt},
      {"signed in again",
       [this](vault::Store& store, const ContextPtr& ctx) {
         vault::TokenRecord newer = due("work");
         newer.refreshToken = "new-login";
         ASSERT_TRUE(store.put(ctx, newer));
       },
       "new-login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault::TokenRecord r = due("work");
    ASSERT_TRUE(store_.put(ctx_, r));
    provider_.duringRefresh = [&] { c.meanwhile(store_, ctx_); };

    auto outcome =
        tokens_.refresh(ctx_, provider_, std::make_shared<const vault::TokenRecord>(r), false);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->grant.accessToken, "fresh-access");
    EXPECT_FALSE(outcome->persistError);

    auto stored = store_.get(ctx_, "google:work");
    if (c.storedRefreshToken) {
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(stored->refreshToken, *c.storedRefreshToken);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_TRUE(stored.error().is(vault::kErrNotFound));
    }
    (void)store_.remove(ctx_, "google:work");
  }
}

// Lock files are named by a digest of the handle, so a label that is long
// (or only dots) refreshes like any other and the lock stays in its folder.
TEST_F(StoredTokenTest, LockFileNamesHaveAFixedLength) {
  for (const std::string& label : {std::string(240, 'l'), std::string(".."), std::string("w")}) {
    SCOPED_TRACE(label);
    vault::TokenRecord r = due(label);
    ASSERT_TRUE(store_.put(ctx_, r));
    auto outcome =
        tokens_.refresh(ctx_, provider_, std::make_shared<const vault::TokenRecord>(r), false);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(store_.get(ctx_, r.handleString())->refreshToken, "rotated");
  }
  int locks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("eqo/locks"))) {
    ++locks;
    EXPECT_EQ(entry.path().filename().string().size(), std::string("refresh-.lock").size() + 64)
        << entry.path();
  }
  EXPECT_EQ(locks, 3);
}

}  // namespace
}  // namespace eqo::provider
