// login, logout and forget on the built binary against the fake provider.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/keyring_session.hpp"
#include "support/oauth_home.hpp"
#include "support/pty_process.hpp"

namespace eqo::cli {
namespace {

using testing::OAuthHome;
using testing::RunResult;

// GoogleTest builds a new fixture object for each test, so every count asserted below covers the
// commands of one test alone.
class LoginTest : public ::testing::Test {
 protected:
  OAuthHome home;
};

// The two runs differ only in what is already stored. The first prints its progress on standard
// error and the token on standard output; the second must repeat the same standard output with
// nothing on standard error.
TEST_F(LoginTest, FirstLoginSignsInAndSecondReusesWithoutBrowser) {
  home.fake().control({{"claims", {{"email", "ada@example.com"}}}});
  RunResult first = home.eqo({"login", "google:work"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The hex escapes are the UTF-8 bytes of the arrow, the ellipsis and, below, the check mark, so
  // the match does not depend on the encoding of this source.
  EXPECT_NE(first.err.find("\xE2\x86\x92 Opening browser for google sign-in\xE2\x80\xA6\n"),
            std::string::npos);
  EXPECT_NE(first.err.find("\xE2\x9C\x93 Signed in as ada@example.com (handle: google:work)\n"),
            std::string::npos);
  // If both runs printed nothing, the comparison with the second run would still pass, so an empty
  // token has to stop the test here.
  ASSERT_FALSE(first.out.empty());

  RunResult second = home.eqo({"login", "google:work"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(home.browserOpens(), 1);
  EXPECT_EQ(home.fake().count("refresh"), 0);
}

// The count of three proves that neither flag fell back on the login stored by the first line.
TEST_F(LoginTest, ForceAndScopeAlwaysSignInAgain) {
  home.login("google:work");
  home.login("google:work", {"--force"});
  // Scope aliases may be joined by commas or given by repeating the flag. Both forms end up in one
  // list in the order given: gmail.readonly, drive, tasks.
  home.login("google:work", {"--scope", "gmail.readonly,drive", "--scope", "tasks"});
  EXPECT_EQ(home.browserOpens(), 3);
  auto authorize = home.fake().requestsTo("/o/oauth2/v2/auth");
  // The last authorize request belongs to the --scope run. Only a substring is compared, so other
  // scopes may stand around these three.
  std::string scope = authorize.back()["query"]["scope"];
  EXPECT_NE(scope.find("auth/gmail.readonly https://www.googleapis.com/auth/drive "
                       "https://www.googleapis.com/auth/tasks"),
            std::string::npos)
      << scope;
}

TEST_F(LoginTest, RevokedRefreshTokenAsksForForce) {
  home.fake().control({{"expires_in", 10}});  // stored already due
  home.login("google:work");
  // The failure is limited to the refresh grant and set after the sign-in, so the login is stored
  // first and only its renewal is turned down.
  home.fake().control({{"token_failure", {{"status", 400}, {"error", "invalid_grant"}}},
                       {"token_failure_grant", "refresh_token"}});
  RunResult result = home.eqo({"login", "google:work"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "token refresh failed: refresh token expired. Run: eqo login google:work --force\n");
}

// The refresh count tells a stored renewal from a lost one. Without the write-back, the third
// login would find the old due token and refresh again, giving 2 instead of 1.
TEST_F(LoginTest, DueStoredLoginIsRefreshedAndWrittenBack) {
  home.fake().control({{"expires_in", 10}});
  std::string first = home.login("google:work");
  // The lifetime has to grow before the second login; with 10 seconds the renewed token would be
  // due at once and the third login could not reuse it.
  home.fake().control({{"expires_in", 3600}});
  std::string refreshed = home.login("google:work");
  EXPECT_NE(refreshed, first);
  EXPECT_EQ(home.login("google:work"), refreshed);  // stored, now valid
  EXPECT_EQ(home.fake().count("refresh"), 1);
}

// Accounts are compared without regard to case or surrounding spaces, yet the address is kept as
// the provider last spelled it. A refused sign-in stores nothing and prints no token.
TEST_F(LoginTest, AnotherAccountIsRefusedUnlessRebound) {
  home.fake().control({{"claims", {{"email", "ada@example.com"}}}});
  home.login("google:work");
  home.fake().control({{"claims", {{"email", " ADA@example.com "}}}});
  home.login("google:work", {"--force"});  // same account, other spelling

  home.fake().control({{"claims", {{"email", "eve@example.com"}}}});
  RunResult refused = home.eqo({"login", "google:work", "--force"});
  EXPECT_EQ(refused.status, 2);
  // The extra spaces around the address are part of the expectation: they come from the claim of
  // the second sign-in, which replaced the first spelling.
  EXPECT_NE(refused.err.find("google:work is bound to  ADA@example.com , but the browser signed in "
                             "as eve@example.com. Nothing was stored."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");

  // Rebinding moves the handle to eve. The plain login after it shows that the handle still works,
  // and the last line shows that ada, the first owner, is now the one refused.
  home.login("google:work", {"--force", "--rebind"});
  RunResult accounts = home.eqo({"login", "google:work"});
  EXPECT_EQ(accounts.status, 0);
  home.fake().control({{"claims", {{"email", "ada@example.com"}}}});
  EXPECT_EQ(home.eqo({"login", "google:work", "--force"}).status, 2);  // now bound to eve
}

// Exit status 1 stands for a wrong or incomplete command line or setup, 2 for an account that does
// not exist. The logout row without --yes ends in 1 although nothing is stored, so the
// confirmation is checked before the account is looked up.
TEST_F(LoginTest, InputErrorsFailBeforeAnyNetwork) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"login", "google"},
       1,
       "missing label. Use provider:label form, e.g. eqo login google:work\n"},
      {{"login", "google:work", "--tenant", "x"},
       1,
       "--tenant is only valid for the ms provider\n"},
      {{"login", "google:other"},
       1,
       "no OAuth client configured for google:other. Run: eqo setup google --label other\n"},
      {{"login", "google:work", "--scope", "nope"}, 1, "google: unknown scope alias \"nope\"\n"},
      {{"login", "google:work", "--port", "abc"}, 1, "--port: \"abc\" is not a port number\n"},
      {{"repair", "google:work", "--port", "1x"}, 1, "--port: \"1x\" is not a port number\n"},
      {{"logout", "google:work"},
       1,
       "eqo logout REVOKES google:work at google: every machine using a copy of this login loses "
       "it.\nTo remove it from this machine only: eqo forget google:work\n"
       "refusing to revoke without --yes\n"},
      {{"logout", "google:work", "--yes"}, 2, "no account for google:work\n"},
      {{"forget", "google:work"}, 2, "no account for google:work\n"},
      {{"forget", "a", "b"}, 1, "accepts 1 arg(s), received 2\n"},
  };
  for (const auto& c : cases) {
    RunResult result = home.eqo(c.args);
    // Each row needs at least two arguments, because the second one labels a failure.
    EXPECT_EQ(result.status, c.status) << c.args[1];
    EXPECT_EQ(result.err, c.err);
  }
  RunResult slack = home.eqo({"login", "slack:x"});
  EXPECT_EQ(slack.status, 1);
  // Only the beginning is compared, which lets the list of known kinds change without touching
  // this test.
  EXPECT_TRUE(
      slack.err.starts_with("unknown provider \"slack\". Known providers: google, ms. For "
                            "an identity another tool owns, the known kinds are: "))
      << slack.err;
  EXPECT_EQ(home.fake().count("authorize") + home.fake().count("refresh"), 0);
}

TEST_F(LoginTest, LogoutRevokesAndRemovesEvenWhenRevocationFails) {
  home.login("google:work");
  // Without --yes the command must end before it contacts the provider; the revoke count of 1
  // further down covers this run too.
  RunResult kept = home.eqo({"logout", "google:work"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(home.eqo({"login", "google:work"}).status, 0);  // still stored

  // A provider that rejects the revocation does not keep the login on this machine: the command
  // warns, removes the entry and still exits with 0.
  home.fake().control({{"revoke_status", 400}});
  RunResult removed = home.eqo({"logout", "google:work", "--yes"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed google:work\n");
  EXPECT_TRUE(removed.err.starts_with("warning: provider revoke failed (")) << removed.err;
  EXPECT_EQ(home.fake().count("revoke"), 1);
  // Status 2 is how forget reports that there is no account, so it confirms the removal.
  EXPECT_EQ(home.eqo({"forget", "google:work"}).status, 2);
}

TEST_F(LoginTest, LogoutRevokesAtGoogleAndForgetNeverDoes) {
  home.login("google:work");
  home.login("ms:corp");
  RunResult logout = home.eqo({"logout", "google:work", "--yes"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  // This looks at what the fake recorded as revoked, not just at the number of requests it
  // received.
  EXPECT_EQ(home.fake().state()["revoked"].size(), 1u);

  RunResult forget = home.eqo({"forget", "ms:corp"});
  EXPECT_EQ(forget.status, 0);
  EXPECT_EQ(forget.out, "Forgot ms:corp on this machine (not revoked; other copies still work)\n");
  // The count is still the one from the logout, so forget sent no request of its own.
  EXPECT_EQ(home.fake().count("revoke"), 1);
}

// Adding the largest 64-bit number of seconds to the current time does not fit in 64 bits. A
// wrapped sum would lie in the past, and the second login would then refresh instead of returning
// the same token.
TEST_F(LoginTest, HugeLifetimeIsStoredAsALongOneNotAsThePast) {
  home.fake().control({{"expires_in", std::numeric_limits<std::int64_t>::max()}});
  std::string token = home.login("google:work");
  EXPECT_EQ(home.login("google:work"), token);  // stored and still valid
  EXPECT_EQ(home.fake().count("refresh"), 0);
  RunResult listed = home.eqo({"accounts", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto accounts = nlohmann::json::parse(listed.out);
  ASSERT_EQ(accounts.size(), 1u);
  // One year is only a lower bound, 31536000 seconds; the exact limit for a stored lifetime is
  // left open.
  EXPECT_GT(accounts[0]["expires_in_seconds"].get<long long>(), 365LL * 24 * 3600);
}

// Text from the provider reaches the terminal by three routes here: the error of the authorize
// step, the error of the token endpoint and the email claim. Each must come out on one line, with
// control characters spelled as visible escapes.
TEST_F(LoginTest, OutsideTextIsPrintedOnOneLineWithoutTerminalControls) {
  // These sequences would set the clipboard and clear the screen if a terminal received them raw.
  // The line break followed by two spaces checks that a run of white space shrinks to one space.
  home.fake().control({{"authorize_error", "denied\x1b]52;c;cHduZWQ=\x07\r\n  next\x1b[2J"}});
  RunResult denied = home.eqo({"login", "google:work"});
  EXPECT_NE(denied.status, 0);
  // In the raw string the backslashes are characters that must really be printed. The newline sits
  // in an ordinary literal because a raw one would not translate it.
  EXPECT_NE(denied.err.find(R"(oauth error: denied\x1b]52;c;cHduZWQ=\x07 next\x1b[2J)"
                            "\n"),
            std::string::npos)
      << denied.err;

  // The authorize error is overwritten so that this run gets as far as the code exchange. The
  // description ends in a line break, which must vanish rather than leave a space before the final
  // newline.
  home.fake().control(
      {{"authorize_error", ""},
       {"token_failure",
        {{"status", 400},
         {"error", "invalid_request"},
         {"error_description",
          "AADSTS90014: missing field.\r\nTrace ID: 4b1f\r\nCorrelation ID: 9c2e\r\n"}}},
       {"token_failure_grant", "authorization_code"}});
  RunResult rejected = home.eqo({"login", "ms:corp"});
  EXPECT_NE(rejected.status, 0);
  EXPECT_NE(rejected.err.find("invalid_request: AADSTS90014: missing field. Trace ID: 4b1f "
                              "Correlation ID: 9c2e\n"),
            std::string::npos)
      << rejected.err;

  // The token failure is cleared first, since this case needs a sign-in that succeeds and prints
  // the email.
  home.fake().control(
      {{"token_failure", nullptr}, {"claims", {{"email", "ada@example.com\x1b[8m\r\nsecond"}}}});
  RunResult signedIn = home.eqo({"login", "google:work"});
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  EXPECT_NE(
      signedIn.err.find(R"(Signed in as ada@example.com\x1b[8m second (handle: google:work))"),
      std::string::npos)
      << signedIn.err;
  // The checks above look at single passages; this one covers the whole of standard error, where a
  // raw carriage return, escape or bell may not appear anywhere.
  for (const auto* run : {&denied, &rejected, &signedIn}) {
    EXPECT_EQ(run->err.find_first_of("\r\x1b\x07"), std::string::npos) << run->err;
  }
}

TEST_F(LoginTest, TheBrowserDoesNotInheritTheMasterKey) {
  // The script saves the environment it was started with and then becomes the fake browser,
  // passing on its arguments, so the sign-in still completes. It needs the execute bits to be
  // started at all.
  home.dir().write("browser",
                   "#!/bin/sh\nenv > \"" + home.dir().file("browser.env") + "\"\nexec \"" +
                       testing::fakeBrowserPath() + "\" \"$@\"\n",
                   0755);
  home.env()["BROWSER"] = home.dir().file("browser");
  home.login("google:work");
  std::string seen = home.dir().read("browser.env");
  // Finding HOME proves that the environment was really captured; an empty file would satisfy the
  // next check as well.
  EXPECT_NE(seen.find("HOME="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("EQO_MASTER_KEY"), std::string::npos);
}

TEST_F(LoginTest, MicrosoftLoginUsesTheConfiguredTenant) {
  home.login("ms:corp");
  // The tenant is a segment of the authorize path, so a request made for another tenant would not
  // be counted here.
  auto authorize = home.fake().requestsTo("/contoso.example/oauth2/v2.0/authorize");
  EXPECT_EQ(authorize.size(), 1u);
}

}  // namespace
}  // namespace eqo::cli

namespace eqo::cli {
namespace {

TEST(LoginSignals, InterruptDuringBrowserSignInEndsTheWaitNotTheProcess) {
  testing::OAuthHome home;
  // This program exits at once without opening the address it is given, which leaves eqo waiting
  // for an answer.
  home.env()["BROWSER"] = "/bin/true";  // nobody completes the sign-in
  testing::RunOptions options;
  options.env = home.env();
  // After two seconds timeout sends the interrupt. With --preserve-status it returns the status of
  // eqo instead of its own 124; a process killed by the signal would show 130, so 3 means that eqo
  // handled it and ended by itself.
  testing::RunResult result = testing::runProgram(
      {"timeout", "--preserve-status", "-s", "INT", "2", EQO_BINARY, "login", "google:work"},
      options);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_NE(result.err.find("login failed: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("context canceled"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace eqo::cli

namespace eqo::cli {
namespace {

TEST(LoginWithKeyring, MasterKeyCreatedOnceAndSharedByLaterProcesses) {
  testing::KeyringSession keyring;
  testing::OAuthHome home;
  // The keyring's XDG_CONFIG_HOME is left out because it would override where this home keeps its
  // eqo configuration.
  for (const auto& [name, value] : keyring.env()) {
    if (name != "XDG_CONFIG_HOME") home.env()[name] = value;
  }
  // With the variable set, the key would not have to come from the keyring, and the item count
  // would prove nothing.
  home.env().erase("EQO_MASTER_KEY");

  std::string token = home.login("google:work");
  EXPECT_EQ(keyring.countItems("eqovault", "master-key"), 1);
  // A separate process has to read the stored token back, which works only with the same master
  // key. The fake's answer shows the authorization header it received.
  testing::RunResult call =
      home.eqo({"call", "google:work", "GET", home.fake().baseURL() + "/api/x"});
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(call.out.find("Bearer " + token), std::string::npos);
  home.login("ms:corp");
  // A second sign-in in yet another process must find the existing key; creating a new one would
  // make the first login unreadable.
  EXPECT_EQ(keyring.countItems("eqovault", "master-key"), 1);
}

}  // namespace
}  // namespace eqo::cli

namespace eqo::cli {
namespace {

constexpr const char* kWithoutKeyring =
    "Without a keyring, set EQO_MASTER_KEY (openssl rand -base64 32) \xE2\x80\x94 see `man eqo`\n";

// Signing in on a machine whose vault key cannot be had: the failure comes
// before any browser or provider is asked, so no consent is thrown away.
TEST(LoginWithoutVaultKey, FailsBeforeTheBrowserAndNamesTheWayOut) {
  struct Case {
    std::string name;
    std::optional<testing::KeyringSession::Mode> session;  // none: no session bus at all
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {"no session bus",
       std::nullopt,
       {},
       std::string("store: keychain unavailable: keychain unavailable on this system (libsecret "
                   "not found / Secret Service not running). Install/start the OS secret "
                   "service. ") +
           kWithoutKeyring},
      {"bus without a Secret Service",
       testing::KeyringSession::Mode::kBusOnly,
       {"--force"},
       std::string("store: keychain unavailable: keychain unavailable on this system (libsecret "
                   "not found / Secret Service not running). Install/start the OS secret "
                   "service. ") +
           kWithoutKeyring},
      {"keyring without a login collection",
       testing::KeyringSession::Mode::kNoLoginKeyring,
       {"--no-browser"},
       std::string("store: keychain unavailable: the keyring has no login collection: create "
                   "one, e.g. by logging in to a desktop session once, or use EQO_MASTER_KEY. ") +
           kWithoutKeyring},
  };
  // The flags differ from row to row so that --force and --no-browser are also shown to check the
  // key before they act.
  for (const auto& c : cases) {
    testing::OAuthHome home;
    std::optional<testing::KeyringSession> keyring;
    home.env().erase("EQO_MASTER_KEY");
    // D-Bus clients may fall back on a socket in the runtime directory. Pointing it at a path
    // inside the temporary home keeps the session bus of the person running the tests out of
    // reach.
    home.env()["XDG_RUNTIME_DIR"] = home.dir().file("no-runtime");
    if (c.session) {
      keyring.emplace(*c.session);
      // Only the bus address is taken over, so the rest of the environment stays that of the home.
      home.env()["DBUS_SESSION_BUS_ADDRESS"] = keyring->env().at("DBUS_SESSION_BUS_ADDRESS");
    }
    std::vector<std::string> args{"login", "google:work"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    testing::RunResult result = home.eqo(args);
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(home.browserOpens(), 0) << c.name;
    EXPECT_EQ(home.fake().count("authorize") + home.fake().count("exchange"), 0) << c.name;
  }

  // Every other way into a sign-in checks first as well.
  testing::OAuthHome home;
  home.env().erase("EQO_MASTER_KEY");
  // The device code flow and repair reach a sign-in by other routes. Only the advice at the end of
  // the message is compared here.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"login", "ms:corp", "--device-code"}, {"repair", "google:work", "--yes"}}) {
    testing::RunResult result = home.eqo(args);
    EXPECT_EQ(result.status, 3) << args[0];
    EXPECT_TRUE(result.err.ends_with(kWithoutKeyring)) << result.err;
  }
  EXPECT_EQ(home.browserOpens(), 0);
  EXPECT_EQ(home.fake().count("authorize") + home.fake().count("device"), 0);
}

// What mail clients and other programs call: a token or an immediate
// failure, never a sign-in nobody sees.
TEST(LoginWithoutInteraction, PrintsAUsableTokenOrFailsAtOnce) {
  testing::OAuthHome home;
  const std::string noLogin =
      "no usable login for google:work: run eqo login google:work in a terminal\n";
  testing::RunResult none = home.eqo({"login", "google:work", "--no-interaction"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, noLogin);
  EXPECT_EQ(none.out, "");

  // From here the variable replaces the flag and must have the same effect, also for a provider
  // that is neither google nor ms.
  home.env()["EQO_NO_INTERACTION"] = "1";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"login", "google:work"}, noLogin},
      {{"login", "whatsapp:biz"},
       "no usable login for whatsapp:biz: run eqo login whatsapp:biz in a terminal\n"},
  };
  for (const auto& c : refused) {
    testing::RunResult result = home.eqo(c.args);
    EXPECT_EQ(result.status, 2) << c.args[1];
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(home.browserOpens(), 0);

  // The variable has to go while a login is stored, since with it set no sign-in could take place;
  // it comes back for the runs that are checked.
  home.env().erase("EQO_NO_INTERACTION");
  home.fake().control({{"expires_in", 10}});  // stored already due
  std::string signedIn = home.login("google:work");
  home.fake().control({{"expires_in", 3600}});
  home.env()["EQO_NO_INTERACTION"] = "1";
  // Forbidding interaction rules out a sign-in, not a refresh: the due token is renewed silently
  // and printed.
  testing::RunResult refreshed = home.eqo({"login", "google:work"});
  EXPECT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(refreshed.err, "");
  EXPECT_FALSE(refreshed.out.empty());
  // login() returns the token without the newline that the output carries. Without adding it, the
  // two would differ even for the same token.
  EXPECT_NE(refreshed.out, signedIn + "\n");
  testing::RunResult stored = home.eqo({"login", "google:work", "--no-interaction"});
  EXPECT_EQ(stored.out, refreshed.out);
  // --force asks for a new sign-in, so it is refused even though a valid token is stored.
  EXPECT_EQ(home.eqo({"login", "google:work", "--force"}).status, 2);

  // The short lifetime must be set before the forced sign-in, so that the token it stores is due
  // and the next run has to try a refresh.
  home.fake().control({{"expires_in", 10}});
  home.env().erase("EQO_NO_INTERACTION");
  home.login("google:work", {"--force"});
  home.fake().control({{"token_failure", {{"status", 400}, {"error", "invalid_grant"}}},
                       {"token_failure_grant", "refresh_token"}});
  testing::RunResult revoked = home.eqo({"login", "google:work", "--no-interaction"});
  EXPECT_EQ(revoked.status, 2);
  // A rejected refresh gives the same message as a missing login, not the refresh error that an
  // interactive login prints.
  EXPECT_EQ(revoked.err, noLogin);
  // Two is the plain login and the forced one; the runs without interaction added none.
  EXPECT_EQ(home.browserOpens(), 2);
}

}  // namespace
}  // namespace eqo::cli

namespace eqo::cli {
namespace {

// A person at a terminal is told that eqo waits for the browser; a script
// reading standard error through a pipe sees nothing new.
TEST(LoginOnATerminal, SaysThatItWaitsForTheBrowser) {
  testing::OAuthHome home;
  const std::string waiting =
      "Waiting for the sign-in in your browser\xE2\x80\xA6 (Ctrl-C to cancel)";
  testing::PtyProcess run({EQO_BINARY, "login", "google:work"}, home.env());
  EXPECT_EQ(run.finish(), 0) << run.shown();
  // The terminal turns each newline into a carriage return and a newline, hence the pairs. The
  // notice follows an empty line and stands on a line of its own.
  EXPECT_NE(run.shown().find("\r\n\r\n" + waiting + "\r\n"), std::string::npos) << run.shown();

  // The run above left a valid login. Without --force this one would reuse it, and the missing
  // notice would say nothing about the pipe.
  testing::RunResult piped = home.eqo({"login", "google:work", "--force"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find("Waiting"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace eqo::cli
