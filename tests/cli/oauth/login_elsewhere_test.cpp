// Signing in on a machine without a browser, on the built binary against the
// fake provider: a fixed --port, --no-browser with a pasted redirect address,
// and Microsoft's device code.
#include <gtest/gtest.h>

#include <httplib.h>

#include "net/url.hpp"
#include "support/free_port.hpp"
#include "support/interactive_process.hpp"
#include "support/oauth_home.hpp"

namespace eqo::cli {
namespace {

using testing::InteractiveProcess;
using testing::OAuthHome;
using testing::RunResult;

// A test starts the login, which fills in url, then asks redirectAddress for what the browser
// would end on, and hands that to eqo by a paste or with visit.
class LoginElsewhereTest : public ::testing::Test {
 protected:
  // Starts `eqo login …` with its standard input open for pasting and waits
  // for the sign-in URL.
  std::unique_ptr<InteractiveProcess> startLogin(const std::vector<std::string>& args) {
    std::vector<std::string> argv{EQO_BINARY, "login"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = std::make_unique<InteractiveProcess>(argv, home.env());
    // The prompt comes after the address, so by then the whole URL is in the text.
    url = testing::signInURL(process->waitForErr("press Enter.\n"));
    EXPECT_FALSE(url.empty()) << process->waitForErr("", std::chrono::milliseconds(0));
    return process;
  }

  // What a browser on another machine ends on after signing in at `url`:
  // the provider's redirect to the loopback address, not followed.
  std::string redirectAddress() {
    httplib::Client client("127.0.0.1", home.fake().port());
    auto answer = client.Get(url.substr(url.find('/', std::string("http://").size())));
    EXPECT_TRUE(answer && answer->status == 302);
    return answer ? answer->get_header_value("Location") : "";
  }

  // Follows a redirect address as a browser whose requests reach this
  // machine (through a forwarded port) would.
  static int visit(const std::string& address) {
    // The address must begin with this prefix, which is cut off by length and not checked. What is
    // left of `localhost:18555/?code=x` is `18555/?code=x`, giving port 18555 and path `/?code=x`.
    // The result is the HTTP status, or -1 when nothing answered.
    auto rest = address.substr(std::string("http://localhost:").size());
    int port = std::stoi(rest.substr(0, rest.find('/')));
    httplib::Client client("127.0.0.1", port);
    auto answer = client.Get(rest.substr(rest.find('/')));
    return answer ? answer->status : -1;
  }

  std::string stateOf(const std::string& address) {
    return net::firstValue(net::parseQuery(net::queryOf(address)), "state");
  }

  OAuthHome home;
  std::string url;
};

TEST_F(LoginElsewhereTest, FixedPortIsTheRedirectPort) {
  const int port = testing::freeLoopbackPort();
  RunResult result = home.eqo({"login", "google:work", "--port", std::to_string(port)});
  ASSERT_EQ(result.status, 0) << result.err;
  auto authorize = home.fake().requestsTo("/o/oauth2/v2/auth");
  ASSERT_EQ(authorize.size(), 1u);
  // The redirect must name the port given on the command line, or a browser coming through a
  // forwarded port would miss eqo.
  EXPECT_EQ(authorize[0]["query"]["redirect_uri"],
            "http://localhost:" + std::to_string(port) + "/");
  EXPECT_EQ(home.browserOpens(), 1);
}

TEST_F(LoginElsewhereTest, PastedRedirectAddressSignsInWithoutAnyBrowser) {
  const std::string port = std::to_string(testing::freeLoopbackPort());
  auto login = startLogin({"google:work", "--no-browser", "--port", port});
  std::string err = login->waitForErr("");
  EXPECT_NE(err.find("\xE2\x86\x92 Starting google sign-in without a browser\xE2\x80\xA6\n"),
            std::string::npos)
      << err;
  // Local and remote port are the same in the hint, because the redirect address names that port
  // on the browser's own machine.
  EXPECT_NE(err.find("ssh -L " + port + ":localhost:" + port + " <this host>"), std::string::npos)
      << err;

  const std::string address = redirectAddress();
  EXPECT_TRUE(address.starts_with("http://localhost:" + port + "/?")) << address;
  login->write(address + "\n");
  RunResult result = login->finish();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Signed in as user@example.com (handle: google:work)"),
            std::string::npos);
  EXPECT_EQ(home.browserOpens(), 0);
  // This second login runs without --force and gives the same output, which it can do because the
  // first one was kept.
  EXPECT_EQ(home.login("google:work") + "\n", result.out);  // stored
}

TEST_F(LoginElsewhereTest, StaleOrGarbledPasteIsRefusedAndTheForwardedCallbackStillCompletes) {
  auto login = startLogin({"google:work", "--no-browser"});
  const std::string address = redirectAddress();
  std::string stale = address;
  // Just the state value changes, so the refusal can have no other cause. The value must stand in
  // the address as parsed; if it did not, find would give npos and replace would throw.
  stale.replace(stale.find(stateOf(address)), stateOf(address).size(), "0123");
  login->write(stale + "\n");
  login->waitForErr("still waiting\n");
  // An empty line and a word that is no address: neither ends the sign-in.
  login->write("\nhello\n");
  std::string err = login->waitForErr("address bar\n");
  EXPECT_NE(err.find("warning: ignored a pasted address from another sign-in (its state does not "
                     "match); still waiting\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("warning: that is not the address the browser ended on"), std::string::npos);

  // The loopback listener must still be serving after the refusals, and it takes the untouched
  // address with the right state.
  EXPECT_EQ(visit(address), 200);
  // Standard input stays open: reading it must not keep eqo from ending.
  RunResult result = login->finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(result.out.empty());
  // One exchange in total shows that the stale paste was not sent on to the provider.
  EXPECT_EQ(home.fake().count("exchange"), 1);
}

TEST_F(LoginElsewhereTest, PastedErrorEndsTheSignInAsACallbackWould) {
  home.fake().control({{"authorize_error", "access_denied"}});
  auto login = startLogin({"ms:corp", "--no-browser"});
  const std::string address = redirectAddress();
  login->write(std::string(net::queryOf(address)) + "\n");  // the query alone is enough
  RunResult result = login->finish();
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(result.err.ends_with("login failed: oauth error: access_denied\n")) << result.err;
  EXPECT_EQ(home.eqo({"forget", "ms:corp"}).status, 2);  // nothing stored
}

TEST_F(LoginElsewhereTest, FlagMistakesFailBeforeAnyNetwork) {
  // Holds the port until the test ends, so the first case meets it in use.
  testing::TakenPort taken;
  const std::string port = std::to_string(taken.port());
  // The busy port shows up when eqo tries to bind and gives 3; the four mistakes in the flags give
  // 1. 70000 lies above the highest port, 65535.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"login", "google:work", "--port", port},
       3,
       "\xE2\x86\x92 Opening browser for google sign-in\xE2\x80\xA6\n"
       "login failed: bind loopback: port " +
           port + " is in use\n"},
      {{"login", "google:work", "--port", "70000"}, 1, "--port must be between 1 and 65535\n"},
      {{"login", "google:work", "--device-code"},
       1,
       "--device-code is only valid for the ms provider: Google's device flow does not allow the "
       "scopes eqo signs in with (Gmail, Drive, Calendar and more). Without a browser on this "
       "machine use: eqo login google:work --no-browser\n"},
      {{"login", "ms:corp", "--device-code", "--port", "8000"},
       1,
       "--port has no use with --device-code: that sign-in has no redirect\n"},
      {{"repair", "whatsapp:biz", "--no-browser"},
       1,
       "eqo repair: --no-browser and --port apply to OAuth handles (user error)\n"},
  };
  for (const auto& c : cases) {
    RunResult result = home.eqo(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[2];
    EXPECT_EQ(result.err, c.err);
  }
  // The first case prints that it is opening a browser, yet the bind fails before a request
  // reaches the provider.
  EXPECT_EQ(home.fake().count("authorize") + home.fake().count("device"), 0);
}

TEST_F(LoginElsewhereTest, RepairPassesTheFlagsToTheReconsent) {
  // Without --yes repair only prints the command, so 18555 need not be free.
  RunResult shown = home.eqo({"repair", "google:work", "--no-browser", "--port", "18555"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "would run: eqo login google:work --force --no-browser --port 18555 (re-consent in the "
            "browser). Re-run with --yes\n");

  const std::string port = std::to_string(testing::freeLoopbackPort());
  std::vector<std::string> argv{EQO_BINARY,     "repair", "google:work", "--yes",
                                "--no-browser", "--port", port};
  // Built by hand because startLogin puts `login` first. The test therefore has to set url itself
  // before it calls redirectAddress.
  InteractiveProcess repair(argv, home.env());
  url = testing::signInURL(repair.waitForErr("press Enter.\n"));
  repair.write(redirectAddress() + "\n");
  RunResult result = repair.finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(home.browserOpens(), 0);
}

// Device code: the fake answers with a one-second interval.
class DeviceCodeTest : public ::testing::Test {
 protected:
  RunResult deviceLogin(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"login", "ms:corp", "--device-code"};
    args.insert(args.end(), extra.begin(), extra.end());
    return home.eqo(args);
  }

  OAuthHome home;
};

TEST_F(DeviceCodeTest, CompletesAfterPendingAnswersAndStoresTheLogin) {
  // Two pending answers, after which the fake grants the token: hence the three polls below.
  home.fake().control({{"device_answers",
                        nlohmann::json::array({"authorization_pending", "authorization_pending"})},
                       {"claims", {{"preferred_username", "ada@contoso.example"}}}});
  RunResult result = deviceLogin();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\xE2\x86\x92 Starting ms device-code sign-in\xE2\x80\xA6\n"
                            "\nTo sign in, open this address in a browser on any device:\n\n"
                            "  https://microsoft.com/devicelogin\n\nand enter the code FAKE-1\n\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Signed in as ada@contoso.example (handle: ms:corp)"),
            std::string::npos);
  EXPECT_EQ(home.fake().count("device_poll"), 3);
  auto device = home.fake().requestsTo("/contoso.example/oauth2/v2.0/devicecode");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0]["form"]["client_id"], "mid");
  // Just the beginning is compared, so scopes added behind it do not break the test.
  EXPECT_TRUE(std::string(device[0]["form"]["scope"])
                  .starts_with("openid email profile offline_access User.Read"));
  auto polls = home.fake().requestsTo("/contoso.example/oauth2/v2.0/token");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_FALSE(polls[0]["form"].contains("client_secret"));

  EXPECT_EQ(home.login("ms:corp") + "\n", result.out);  // stored and reused
  EXPECT_EQ(home.browserOpens(), 0);
}

TEST_F(DeviceCodeTest, SlowDownWaitsFiveSecondsLonger) {
  home.fake().control({{"device_answers", nlohmann::json::array({"slow_down"})}});
  RunResult result = deviceLogin();
  ASSERT_EQ(result.status, 0) << result.err;
  auto polls = home.fake().requestsTo("/contoso.example/oauth2/v2.0/token");
  ASSERT_EQ(polls.size(), 2u);
  // slow_down adds 5 s to the fake's interval of 1 s, so the polls lie about 6000 ms apart; 5900
  // leaves 100 ms for timing differences.
  EXPECT_GE(polls[1]["at_ms"].get<long>() - polls[0]["at_ms"].get<long>(), 5900);
}

TEST_F(DeviceCodeTest, DeclinedAndExpiredCodesEndTheSignIn) {
  struct Case {
    const char* answer;
    std::string err;
  } cases[] = {
      {"access_denied", "login failed: the sign-in was declined (access_denied)\n"},
      {"expired_token",
       "login failed: the device code expired before the sign-in was completed (expired_token)\n"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so that each login gets its own answer at its first poll.
    home.fake().control({{"device_answers", nlohmann::json::array({c.answer})}});
    RunResult result = deviceLogin();
    EXPECT_EQ(result.status, 3) << c.answer;
    EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
  }
  EXPECT_EQ(home.eqo({"forget", "ms:corp"}).status, 2);
}

TEST_F(DeviceCodeTest, AnotherAccountIsRefusedAsInABrowserSignIn) {
  home.fake().control({{"claims", {{"preferred_username", "ada@contoso.example"}}}});
  home.login("ms:corp");
  // From here on the fake signs in someone else. --force is needed below, since the stored login
  // would otherwise be reused without asking the provider.
  home.fake().control({{"claims", {{"preferred_username", "eve@contoso.example"}}}});
  RunResult refused = deviceLogin({"--force"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("ms:corp is bound to ada@contoso.example"), std::string::npos)
      << refused.err;
  // --rebind accepts the new account for the handle; without it the same sign-in was refused with
  // 2.
  EXPECT_EQ(deviceLogin({"--force", "--rebind"}).status, 0);
}

TEST(DeviceCodeSignals, InterruptStopsPolling) {
  OAuthHome home;
  // Fifty pending answers at one per second last far longer than the 2 s the run is given, so the
  // sign-in cannot complete by itself.
  home.fake().control({{"device_answers", std::vector<std::string>(50, "authorization_pending")}});
  testing::RunOptions options;
  options.env = home.env();
  // --preserve-status makes `timeout` return eqo's own exit status; otherwise it would be 124 and
  // hide the 3 expected here.
  RunResult result = testing::runProgram({"timeout", "--preserve-status", "-s", "INT", "2",
                                          EQO_BINARY, "login", "ms:corp", "--device-code"},
                                         options);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_TRUE(result.err.ends_with("login failed: context canceled\n")) << result.err;
  // About two polls fit into 2 s at a one-second interval; the bound leaves room for one more.
  EXPECT_LE(home.fake().count("device_poll"), 3);
}

}  // namespace
}  // namespace eqo::cli
