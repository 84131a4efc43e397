// `eqo accounts` on the built binary against the fake provider and the fake
// wacli and gh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/health/accounts_command.hpp"
#include "health/health_home.hpp"
#include "provider/registry.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts with no logins but with three identities owned by outside tools: github:me, whatsapp:biz
// and whatsapp:ops. Tests add logins through h.home and steer the fake provider with control,
// which must be called before the login or check it is meant to affect.
class AccountsTest : public ::testing::Test {
 protected:
  HealthHome h;

  // Runs a fresh check on each call, so a change made to the fake provider shows in the next
  // report. The exit status must be 0 even when accounts are unhealthy. With --check the JSON is
  // an object holding accounts, health and identities; without it, it is a plain array of logins.
  json checkReport() {
    RunResult run = h.eqo({"accounts", "--json", "--check"});
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
  }
  // Returns the first entry with this handle. If there is none it records a failure and returns an
  // empty object, so later comparisons fail on a null value instead of on a missing entry.
  json healthOf(const json& report, const std::string& handle) {
    for (const auto& entry : report["health"]) {
      if (entry["handle"] == handle) return entry;
    }
    ADD_FAILURE() << "no health report for " << handle;
    return json::object();
  }
};

// Uses OAuthHome directly, without the tool identities that AccountsTest brings, so there is
// nothing to list. The text form prints a hint, while the JSON form stays a parseable empty array.
TEST(AccountsEmptyTest, NothingStoredOrBound) {
  OAuthHome home;
  RunResult text = home.eqo({"accounts"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "No accounts. Run: eqo login <provider>:<label>\n");
  RunResult list = home.eqo({"accounts", "--json"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "[]\n");
}

TEST_F(AccountsTest, ListingStaysLocal) {
  // The claims set here decide which email the next login is bound to, so each control call comes
  // before its login.
  h.home.fake().control({{"claims", {{"email", "ada@example.com"}}}});
  h.home.login("google:work");
  h.home.fake().control({{"claims", {{"email", "bob@contoso.example"}}}});
  h.home.login("ms:corp");
  // Both counts are taken after the logins, which contact the provider themselves; only what the
  // listings add is compared at the end.
  const std::size_t before = h.providerRequests();
  const std::size_t toolRuns = h.tools.log().size();

  RunResult text = h.eqo({"accounts"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Compared whole, so column widths count too. A login without a tenant shows a dash, and the
  // identities stay unchecked because nothing was probed.
  EXPECT_EQ(text.out,
            "PROVIDER  LABEL  EMAIL                TENANT           STORED\n"
            "google    work   ada@example.com      -                keychain\n"
            "ms        corp   bob@contoso.example  contoso.example  keychain\n"
            "\n"
            "HANDLE        OWNER  RUNS  STATE      DETAIL\n"
            "github:me     gh     -     unchecked  not probed; run `eqo accounts --check` for the "
            "state gh reports\n"
            "whatsapp:biz  wacli  -     unchecked  not probed; run `eqo accounts --check` for the "
            "state wacli reports\n"
            "whatsapp:ops  wacli  -     unchecked  not probed; run `eqo accounts --check` for the "
            "state wacli reports\n");

  RunResult listed = h.eqo({"accounts", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // ordered_json keeps the keys as printed. Plain json would sort them, and the order check below
  // would then say nothing about the output.
  auto accounts = nlohmann::ordered_json::parse(listed.out);
  // Two, not five: the plain JSON listing leaves out the tool identities.
  ASSERT_EQ(accounts.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : accounts[0].items()) keys.push_back(key);
  EXPECT_THAT(
      keys, ::testing::ElementsAre("provider", "label", "handle", "email", "tenant", "stored",
                                   "scopes", "expires_at", "expires_in_seconds", "refresh_policy"));
  EXPECT_EQ(accounts[0]["handle"], "google:work");
  EXPECT_TRUE(accounts[0]["tenant"].is_null());
  EXPECT_EQ(accounts[1]["tenant"], "contoso.example");
  // The token lives for an hour at most and has aged since the login; the wide lower bound leaves
  // room for a slow run.
  EXPECT_GT(accounts[0]["expires_in_seconds"].get<int>(), 3000);
  EXPECT_LE(accounts[0]["expires_in_seconds"].get<int>(), 3600);
  EXPECT_TRUE(accounts[1]["refresh_policy"].contains("refresh_token_ttl_seconds"));

  EXPECT_EQ(h.providerRequests(), before);    // no network
  EXPECT_EQ(h.tools.log().size(), toolRuns);  // no child process
}

TEST_F(AccountsTest, OnlyIdentitiesPrintTheirTableFirst) {
  // With no logins the first table is dropped together with its blank line, so the identities'
  // header must be the very first text.
  RunResult text = h.eqo({"accounts"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, StartsWith("HANDLE        OWNER  RUNS  STATE"));
}

TEST_F(AccountsTest, CheckJudgesEveryLogin) {
  h.home.fake().control({{"claims", {{"email", "ada@example.com"}}}});
  h.home.login("google:work");
  h.home.fake().control({{"claims", {{"email", "bob@contoso.example"}}}});
  const std::string oldMs = h.home.login("ms:corp");
  // Microsoft now hands out tokens of another account; Google still Ada's.
  h.home.fake().control({{"claims", {{"email", "eve@contoso.example"}}}});

  // The check refreshes each login and asks whose token came back. Google is bound to ada and
  // Microsoft to bob, but both now get eve, so both are wrong_account.
  json report = checkReport();
  ASSERT_EQ(report["accounts"].size(), 2u);
  json google = healthOf(report, "google:work");
  json ms = healthOf(report, "ms:corp");
  // The fake answers one identity for every token, so Google's is Eve too.
  EXPECT_EQ(google["health"], "wrong_account");
  EXPECT_EQ(ms["health"], "wrong_account");
  EXPECT_EQ(
      ms["evidence"],
      "bound to bob@contoso.example, but the token belongs to eve@contoso.example \xE2\x80\x94 "
      "reads and sends go to the wrong account");
  EXPECT_EQ(ms["fix"], "eqo login ms:corp --force   (pick bob@contoso.example in the browser)");
  // Looks at the latest identity lookup, which should ask only for the two fields that can hold
  // the address.
  auto me = h.home.fake().requestsTo("/v1.0/me");
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(me.back()["query"]["$select"], "userPrincipalName,mail");

  // The refreshed token was stored: login hands it out without a refresh.
  EXPECT_NE(h.home.login("ms:corp"), oldMs);

  h.home.fake().control({{"claims", {{"email", "ADA@example.com"}}}});
  json ok = healthOf(checkReport(), "google:work");
  EXPECT_EQ(ok["health"], "ok");
  EXPECT_EQ(ok["evidence"],
            "refresh accepted by google just now; token belongs to ADA@example.com");
  // A healthy login has no fix key at all, rather than an empty one.
  EXPECT_FALSE(ok.contains("fix"));

  // WhatsApp reports its own health; GitHub is listed but has none.
  std::vector<std::string> handles;
  json full = checkReport();
  for (const auto& entry : full["health"]) handles.push_back(entry["handle"]);
  EXPECT_THAT(handles,
              ::testing::ElementsAre("google:work", "ms:corp", "whatsapp:biz", "whatsapp:ops"));
  ASSERT_EQ(full["identities"].size(), 3u);
  EXPECT_EQ(full["identities"][0]["handle"], "github:me");
  EXPECT_EQ(full["identities"][1]["state"], "unknown");
  EXPECT_EQ(full["identities"][1]["tool"], h.tools.binDir() + "/wacli");
  EXPECT_EQ(full["identities"][1]["tool_from"], "path");
}

TEST_F(AccountsTest, CheckVerdictsWhenRefreshFails) {
  h.home.login("google:work");
  // Set after the login and limited to the refresh grant, so the login succeeds and only the
  // renewal during the check is turned down.
  h.home.fake().control({{"token_failure", {{"status", 400}, {"error", "invalid_grant"}}},
                         {"token_failure_grant", "refresh_token"}});
  json revoked = healthOf(checkReport(), "google:work");
  // invalid_grant is the provider's own verdict that the refresh token is no longer good, so the
  // handle needs repair.
  EXPECT_EQ(revoked["health"], "token_expired");
  EXPECT_THAT(revoked["evidence"].get<std::string>(), StartsWith("refresh rejected by google: "));
  EXPECT_THAT(revoked["evidence"].get<std::string>(), HasSubstr("invalid_grant"));
  EXPECT_EQ(revoked["fix"], "eqo repair google:work");

  // A provider that cannot be reached says nothing about the token.
  h.home.env()["EQO_GOOGLE_OAUTH2_BASE"] = "http://127.0.0.1:1";
  // Port 1 on loopback stands for an unreachable provider. The outcome is unknown, not
  // token_expired, and the command still exits with 0.
  RunResult table = h.eqo({"accounts", "--check"});
  EXPECT_EQ(table.status, 0);
  EXPECT_THAT(table.out, HasSubstr("\nHANDLE        HEALTH"));
  EXPECT_THAT(table.out, ::testing::ContainsRegex("google:work +unknown +refresh could not "
                                                  "complete \\(not a verdict on the token\\): "));

  // A label without client settings cannot even be resolved.
  h.home.writeConfig("microsoft:\n    corp:\n        client_id: mid\n");
  // The new config names only Microsoft, so the google label has lost its client settings. That
  // too is unknown, and no repair command is offered, as a new login would not bring the settings
  // back.
  json unconfigured = healthOf(checkReport(), "google:work");
  EXPECT_EQ(unconfigured["health"], "unknown");
  EXPECT_THAT(unconfigured["evidence"].get<std::string>(),
              StartsWith("provider not configured for label"));
  EXPECT_FALSE(unconfigured.contains("fix"));
}

TEST_F(AccountsTest, CheckTableKeepsOutsideTextOnOneLine) {
  // The claimed address carries a line break and an escape sequence that clears a terminal. In the
  // table the break becomes one space and the escape byte is spelled out as the four characters
  // \x1b.
  h.home.fake().control({{"claims", {{"email", "bob@contoso.example\r\n\x1b[2J"}}}});
  h.home.login("ms:corp");
  // A second source of outside text: the provider's error description, with three line breaks that
  // would otherwise split the health row into four lines.
  h.home.fake().control(
      {{"token_failure",
        {{"status", 400},
         {"error", "invalid_grant"},
         {"error_description",
          "AADSTS70008: The refresh token has expired.\r\nTrace ID: 1f\r\nCorrelation ID: "
          "2e\r\nTimestamp: 2026-01-01 00:00:00Z"}}},
       {"token_failure_grant", "refresh_token"}});
  RunResult run = h.eqo({"accounts", "--check"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Newlines are left out of this search because they end the rows; the two patterns below check
  // that each row stays in one piece.
  EXPECT_EQ(run.out.find_first_of("\r\x1b"), std::string::npos) << run.out;
  EXPECT_THAT(run.out, ::testing::ContainsRegex("\nms +corp +bob@contoso.example "
                                                "\\\\x1b\\[2J +.*keychain\n"));
  EXPECT_THAT(run.out,
              ::testing::ContainsRegex("\nms:corp +token_expired +refresh rejected by ms: "
                                       "invalid_grant: AADSTS70008: The refresh token has "
                                       "expired\\. Trace ID: 1f Correlation ID: 2e Timestamp: "
                                       "2026-01-01 00:00:00Z +eqo repair ms:corp\n"));
}

TEST_F(AccountsTest, LoginWithoutRefreshTokenCannotRenew) {
  // Must precede the login, since it changes what the login stores.
  h.home.fake().control({{"omit_refresh_token", true}});
  h.home.login("google:work");
  json report = healthOf(checkReport(), "google:work");
  // The access token is fresh, yet the verdict is token_expired: health is judged by whether the
  // handle can renew itself.
  EXPECT_EQ(report["health"], "token_expired");
  EXPECT_EQ(report["evidence"], "no refresh token stored; the handle cannot renew itself");
  EXPECT_EQ(report["fix"], "eqo repair google:work");
}

TEST(AccountJsonTest, ExpiresInTruncatesTowardZero) {
  auto registry = provider::defaultRegistry(std::nullopt, {}, {});
  vault::TokenRecord record;
  record.provider = "google";
  record.label = "work";
  // The current time is passed in, so the results are exact and do not depend on the clock.
  const TimePoint now = TimePoint(std::chrono::seconds(1'700'000'000));
  record.expiresAt = now - std::chrono::milliseconds(90'500);
  // -90.5 seconds becomes -90; rounding down would give -91.
  EXPECT_EQ(cli::accountJson(record, *registry, now)["expires_in_seconds"], -90);
  record.expiresAt = now + std::chrono::milliseconds(90'900);
  // 90.9 seconds becomes 90, where rounding to nearest would give 91.
  EXPECT_EQ(cli::accountJson(record, *registry, now)["expires_in_seconds"], 90);
  record.provider = "other";
  // The registry does not know "other", so the key is left out and the rest of the record can
  // still be listed.
  EXPECT_FALSE(cli::accountJson(record, *registry, now).contains("refresh_policy"));
}

}  // namespace
}  // namespace eqo::testing
