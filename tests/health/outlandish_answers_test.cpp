// `eqo accounts` on times and numbers far outside the usual range, from the
// wacli doctor and from the token store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "health/health_home.hpp"
#include "support/memory_keyring.hpp"
#include "util/rfc3339.hpp"
#include "vault/file_store.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;

// An unlisted handle gives an empty object, so the caller's check of its health fails and prints
// that object.
json healthEntry(const json& report, const std::string& handle) {
  for (const auto& entry : report["health"]) {
    if (entry["handle"] == handle) return entry;
  }
  return json::object();
}

TEST(OutlandishAnswersTest, DoctorWithHugeCountAndAncientSyncIsJudgedNotOverflowed) {
  HealthHome h;
  // Both message counts lie far outside the range of a 64-bit integer. One sync time is centuries
  // past, the other centuries ahead.
  h.tools.wacliFixture(
      {{"accounts",
        {{"biz",
          {{"authenticated", true},
           {"store", {{"messages", 5e55}, {"last_sync_at", "1700-01-01T00:00:00Z"}}}}},
         {"ops",
          {{"authenticated", true},
           {"store",
            {{"messages", -1e300},
             {"last_sync_at", "2426-11-10T15:03:18+01:00"},
             {"last_activity_at", "1700-01-01T00:00:00Z"}}}}}}}});
  RunResult run = h.eqo({"accounts", "--check", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json report = json::parse(run.out);
  json biz = healthEntry(report, "whatsapp:biz");
  EXPECT_EQ(biz["health"], "stale") << biz.dump();
  // The age is capped at what 64-bit nanoseconds can hold: about 9,223,372,036 seconds, which
  // divided by 86,400 gives 106751 whole days. The real distance to the year 1700 is greater.
  EXPECT_NE(biz["evidence"].get<std::string>().find("(106751d ago)"), std::string::npos)
      << biz.dump();
  json ops = healthEntry(report, "whatsapp:ops");
  EXPECT_EQ(ops["health"], "stale") << ops.dump();
  // A sync time in the future has no age to show, so "n/a" stands in its place.
  EXPECT_NE(ops["evidence"].get<std::string>().find("(n/a ago)"), std::string::npos) << ops.dump();

  // The table formats the same values by itself, so it is run as well.
  RunResult table = h.eqo({"accounts", "--check"});
  EXPECT_EQ(table.status, 0) << table.err;
}

TEST(OutlandishAnswersTest, StoredExpiryCenturiesAgoSaturatesTheSecondsLeft) {
  HealthHome h;
  // Opened with the home's environment, so the record lands in the store that the eqo runs below
  // read.
  auto store = vault::FileStore::open(Environment(h.home.env()), std::make_shared<MemoryKeyring>());
  ASSERT_TRUE(store) << store.error().message();
  vault::TokenRecord record;
  record.provider = "google";
  record.label = "work";
  record.refreshToken = "refresh";
  record.accessToken = "access";
  record.expiresAt = parseRFC3339("1700-01-01T00:00:00Z").value();
  record.issuedAt = parseRFC3339("1700-01-01T00:00:00Z").value();
  ASSERT_TRUE((*store)->put(Context::background(), record));

  RunResult run = h.eqo({"accounts", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json accounts = json::parse(run.out);
  ASSERT_EQ(accounts.size(), 1u) << run.out;
  EXPECT_EQ(accounts[0]["expires_at"], "1700-01-01T00:00:00Z");
  // The limit of 64-bit nanoseconds in whole seconds, negative because the expiry has passed. The
  // date in expires_at is not capped and comes back as stored.
  EXPECT_EQ(accounts[0]["expires_in_seconds"], -9'223'372'036LL);
  RunResult table = h.eqo({"accounts"});
  EXPECT_EQ(table.status, 0) << table.err;
}

}  // namespace
}  // namespace eqo::testing
