// `eqo call` on the built binary against the fake provider's API.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/oauth_home.hpp"

namespace eqo::cli {
namespace {

using nlohmann::json;
using testing::OAuthHome;
using testing::RunResult;

// Each test starts with its own home, signed in as google:work, and keeps the access token from
// that login to compare with what the fake API receives. Unless a test sets a reply through
// control(), the API answers with a JSON description of the request.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override { token = home.login("google:work"); }
  std::string api(const std::string& path = "/api/thing") { return home.fake().baseURL() + path; }

  OAuthHome home;
  std::string token;
};

TEST_F(CallTest, SendsTheBearerTokenAndWritesOnlyTheBody) {
  // The method is given in lower case and has to arrive as GET.
  RunResult result = home.eqo({"call", "google:work", "get", api("/api/x?q=1")});
  ASSERT_EQ(result.status, 0) << result.err;
  json echo = json::parse(result.out);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["query"], "q=1");
  EXPECT_EQ(echo["authorization"], "Bearer " + token);
  EXPECT_EQ(result.err, "");  // standard error is not a terminal
}

TEST_F(CallTest, BodiesHeadersAndContentTypes) {
  // An empty body file is still a body: it gets the default content type, unlike the last case,
  // where no body flag is given and the type stays empty.
  home.dir().write("empty.json", "");
  // Flags and standard input on one side, the body and type the server should see on the other.
  // The second case also shows that a header name is matched without regard to case and replaces
  // the default type instead of adding a second one.
  struct Case {
    std::vector<std::string> flags;
    std::string input, body, contentType;
  } cases[] = {
      {{"--body", "{}"}, "", "{}", "application/json"},
      {{"--body", "x", "-H", "content-type: text/plain"}, "", "x", "text/plain"},
      {{"--body", "x", "--content-type", "text/csv"}, "", "x", "text/csv"},
      {{"--body-file", home.dir().file("empty.json")}, "", "", "application/json"},
      {{"--body-file", "-"}, "from stdin", "from stdin", "application/json"},
      {{}, "", "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"call", "google:work", "POST", api()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult result = home.eqo(args, c.input);
    ASSERT_EQ(result.status, 0) << result.err;
    json echo = json::parse(result.out);
    EXPECT_EQ(echo["body"], c.body);
    EXPECT_EQ(echo["content_type"], c.contentType);
  }
  // Extra blanks after the colon must not make the header malformed.
  RunResult spaced = home.eqo({"call", "google:work", "GET", api(), "-H", "X-A:  b"});
  ASSERT_EQ(spaced.status, 0);
  auto request = home.fake().requestsTo("/api/thing");
  // Six cases plus this call, each sent exactly once.
  EXPECT_EQ(request.size(), 7u);
}

TEST_F(CallTest, RejectsBadInputBeforeTouchingTheNetwork) {
  // Exit status 1 is a mistake in the command or the setup, 2 means that a sign-in is needed.
  // google:other has no client and gives 1, while ms:corp lacks just the account and gives 2. The
  // message for --timeout has no "eqo call:" prefix or error class, unlike the others.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"call", "google", "GET", "https://x"},
       1,
       "eqo call: missing label. Use provider:label form, e.g. eqo login google:work (user "
       "error)\n"},
      {{"call", "slack:x", "GET", "https://x"},
       1,
       "eqo call: unknown provider \"slack\". Known providers: google, ms (user error)\n"},
      {{"call", "google:work", "HEAD", "https://x"},
       1,
       "eqo call: unsupported method \"HEAD\" (user error)\n"},
      {{"call", "google:work", "GET", "/relative"},
       1,
       "eqo call: url must be absolute (user error)\n"},
      {{"call", "google:work", "GET", "example.com/x"},
       1,
       "eqo call: url must be absolute (user error)\n"},
      {{"call", "google:work", "GET", "ftp://example.com/x"},
       1,
       "eqo call: url must be absolute (user error)\n"},
      {{"call", "google:work", "GET", "https://x", "-H", ":x"},
       1,
       "eqo call: malformed header \":x\" (user error)\n"},
      {{"call", "google:work", "GET", "https://x", "-H", "novalue"},
       1,
       "eqo call: malformed header \"novalue\" (user error)\n"},
      {{"call", "google:work", "GET", "https://x", "-H", "authorization: x"},
       1,
       "eqo call: cannot override Authorization header (user error)\n"},
      {{"call", "google:work", "GET", "https://x", "-H", "Content-Type: a", "--content-type", "b"},
       1,
       "eqo call: --content-type and -H 'Content-Type: ...' are mutually exclusive (user error)\n"},
      {{"call", "google:work", "GET", "https://x", "--body", "a", "--body-file", "b"},
       1,
       "eqo call: --body and --body-file are mutually exclusive (user error)\n"},
      {{"call", "google:work", "POST", "https://x", "--body-file", "/nonexistent/body"},
       1,
       "eqo call: reading body file: open /nonexistent/body: no such file or directory (user "
       "error)\n"},
      {{"call", "google:work", "POST", "https://x", "--body-file", "/"},
       1,
       "eqo call: reading body file: read /: is a directory (user error)\n"},
      {{"call", "google:other", "GET", "https://x"},
       1,
       "eqo call: no OAuth client configured for google:other. Run: eqo setup google --label "
       "other (user error)\n"},
      {{"call", "ms:corp", "GET", "https://x"},
       2,
       "eqo call: no account for ms:corp. Run: eqo login ms:corp (auth error)\n"},
      {{"call", "google:work", "GET", "https://x", "--scope", "drive"},
       2,
       "eqo call: missing scope(s): drive. Run: eqo login google:work --force --scope drive (auth "
       "error)\n"},
      {{"call", "google:work", "GET", "https://x", "--timeout", "5"},
       1,
       "--timeout: \"5\" is not a duration: give a number and a unit, such as 500ms, 10s or 1m\n"},
  };
  // Refreshes are counted along with API calls, so a rejected command may not spend a token
  // renewal either.
  int before = home.fake().count("api") + home.fake().count("refresh");
  for (const auto& c : cases) {
    RunResult result = home.eqo(c.args);
    // The failure text reads args[3], so a new case needs at least four arguments.
    EXPECT_EQ(result.status, c.status) << c.args[1] << " " << c.args[3];
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(home.fake().count("api") + home.fake().count("refresh"), before);
}

TEST_F(CallTest, StatusesMapToExitCodesAndBodiesStillArrive) {
  // One row for each way a status is classed. The 302 is reported as unexpected, so redirects are
  // not followed.
  struct Case {
    int httpStatus, exit;
    std::string err;
  } cases[] = {
      {201, 0, ""},
      {404, 1, "eqo call: HTTP 404 (user error)\n"},
      {429, 4, "eqo call: throttled (throttled)\n"},
      {503, 5, "eqo call: server error 503 (server error)\n"},
      {302, 1, "eqo call: unexpected status 302 (user error)\n"},
  };
  for (const auto& c : cases) {
    home.fake().control({{"api", {{"status", c.httpStatus}, {"body", "payload"}}}});
    RunResult result = home.eqo({"call", "google:work", "GET", api()});
    EXPECT_EQ(result.status, c.exit) << c.httpStatus;
    EXPECT_EQ(result.err, c.err);
    // The body reaches standard output for failures as well, so a caller can read the API's own
    // error text.
    EXPECT_EQ(result.out, "payload");
  }
}

TEST_F(CallTest, RetriesOnceAfter401WithAFreshToken) {
  // The sequence is used up first, one reply per request, then the "api" reply takes over: 401 for
  // the first attempt, 200 for the retry.
  home.fake().control({{"api_sequence", {{{"status", 401}, {"body", "first"}}}},
                       {"api", {{"status", 200}, {"body", "second"}}}});
  RunResult result = home.eqo({"call", "google:work", "GET", api()});
  EXPECT_EQ(result.status, 0) << result.err;
  // The body of the rejected first attempt must not leak into the output ahead of the real one.
  EXPECT_EQ(result.out, "second");
  auto requests = home.fake().requestsTo("/api/thing");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["authorization"], "Bearer " + token);
  // A repeat with the old token would be refused again, so the retry has to carry a different one.
  EXPECT_NE(requests[1]["authorization"], requests[0]["authorization"]);
  EXPECT_EQ(home.fake().count("refresh"), 1);

  // Now the API refuses every attempt. One retry is the limit, and the second 401 ends in exit 2
  // instead of a loop.
  home.fake().control({{"api", {{"status", 401}, {"body", "denied"}}}});
  // With --status-only the status line and content type go to standard error and the body "denied"
  // is dropped.
  RunResult twice = home.eqo({"call", "google:work", "GET", api(), "--status-only"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err,
            "HTTP/1.1 401 Unauthorized\nContent-Type: application/json\n"
            "eqo call: 401 after refresh (auth error)\n");
}

TEST_F(CallTest, RefreshesADueTokenAndStoresIt) {
  // A lifetime of ten seconds makes the token from the forced login due for renewal at once. The
  // lifetime is raised before the calls so that the renewed token is not due again.
  home.fake().control({{"expires_in", 10}});
  home.login("google:work", {"--force"});
  home.fake().control({{"expires_in", 3600}});
  RunResult first = home.eqo({"call", "google:work", "GET", api()});
  RunResult second = home.eqo({"call", "google:work", "GET", api()});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  // The same token in both calls, with one refresh counted, means that the second process read
  // what the first had stored.
  EXPECT_EQ(json::parse(first.out)["authorization"], json::parse(second.out)["authorization"]);
  EXPECT_EQ(home.fake().count("refresh"), 1);
}

// A refresh the provider refuses needs a new sign-in (exit 2); any other
// failed refresh may pass and stays a network error (exit 3).
TEST_F(CallTest, RefusedRefreshIsAnAuthErrorOtherFailedRefreshesNetworkErrors) {
  home.fake().control({{"expires_in", 10}});
  home.login("google:work", {"--force"});
  const std::string advice = " Run: eqo login google:work --force (auth error)\n";
  // The OAuth error code decides, not the HTTP status: 400 appears with exit 2 for invalid_grant
  // and with exit 3 for invalid_request. A reply that is not JSON, like the 502, counts as a
  // passing failure.
  struct Case {
    json failure;
    int status;
    std::string err;
  } cases[] = {
      {{{"status", 400}, {"error", "invalid_grant"}, {"error_description", "Token revoked."}},
       2,
       "eqo call: refresh: invalid_grant: Token revoked." + advice},
      {{{"status", 401}, {"error", "invalid_client"}, {"error_description", "Unknown client."}},
       2,
       "eqo call: refresh: token endpoint error: invalid_client: Unknown client." + advice},
      {{{"status", 400}, {"error", "unauthorized_client"}, {"error_description", "Not allowed."}},
       2,
       "eqo call: refresh: token endpoint error: unauthorized_client: Not allowed." + advice},
      {{{"status", 400}, {"error", "invalid_request"}, {"error_description", "Bad form."}},
       3,
       "eqo call: refresh: token endpoint error: invalid_request: Bad form. (network error)\n"},
      {{{"status", 502}, {"html", true}},
       3,
       "eqo call: refresh: token endpoint http 502 (network error)\n"},
  };
  for (const auto& c : cases) {
    // Limits the failure to refresh requests. None of them succeeds, so the token stays due and
    // each case tries a refresh again.
    home.fake().control({{"token_failure", c.failure}, {"token_failure_grant", "refresh_token"}});
    RunResult result = home.eqo({"call", "google:work", "GET", api()});
    EXPECT_EQ(result.status, c.status) << c.failure.dump();
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }

  // Nothing is expected to listen on port 1, so the connection fails before there is an HTTP
  // status to classify.
  home.env()["EQO_GOOGLE_OAUTH2_BASE"] = "http://127.0.0.1:1";
  RunResult refused = home.eqo({"call", "google:work", "GET", api()});
  EXPECT_EQ(refused.status, 3) << refused.err;
  // The text in the middle comes from the network layer and may vary, so just the two ends are
  // fixed.
  EXPECT_TRUE(refused.err.starts_with("eqo call: refresh: ")) << refused.err;
  EXPECT_TRUE(refused.err.ends_with(" (network error)\n")) << refused.err;
  // A failed refresh ends the command; the due token is not tried on the API.
  EXPECT_EQ(home.fake().count("api"), 0);
}

// Every way the transport can fail is a network error; only a request that
// ran out of time is reported as a timeout, whatever the URL says.
TEST_F(CallTest, TransportFailuresAreNetworkErrors) {
  // The path contains "timeout" on purpose: code that searched the error text for that word would
  // mistake this refusal for a timeout.
  const std::string refusedURL = "http://127.0.0.1:1/timeouts";
  struct Case {
    std::string name;
    std::string url;
    std::string timeout;
    std::string errPrefix;  // the whole message when errSuffix is empty
    std::string errSuffix;
  } cases[] = {
      {"deadline passed", api(), "300ms", "eqo call: timeout after 300ms (network error)\n", ""},
      {"connection refused", refusedURL, "1m",
       "eqo call: GET \"" + refusedURL + "\": ", " (network error)\n"},
      {"refused within a short limit", refusedURL, "5s",
       "eqo call: GET \"" + refusedURL + "\": ", " (network error)\n"},
  };
  // The reply takes 3000 ms against a limit of 300 ms, which leaves a wide margin on a slow
  // machine.
  home.fake().control({{"api", {{"status", 200}, {"delay_ms", 3000}}}});
  for (const auto& c : cases) {
    RunResult result = home.eqo({"call", "google:work", "GET", c.url, "--timeout", c.timeout});
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    if (c.errSuffix.empty()) {
      EXPECT_EQ(result.err, c.errPrefix) << c.name;
      continue;
    }
    EXPECT_TRUE(result.err.starts_with(c.errPrefix)) << c.name << ": " << result.err;
    EXPECT_TRUE(result.err.ends_with(c.errSuffix)) << c.name << ": " << result.err;
    // The 5s case matters most here: having a short limit does not turn a refused connection into
    // a timeout.
    EXPECT_EQ(result.err.find("timeout after"), std::string::npos) << c.name << ": " << result.err;
  }
}

TEST_F(CallTest, OutputFile) {
  home.fake().control({{"api", {{"status", 200}, {"body", "saved"}}}});
  RunResult saved = home.eqo({"call", "google:work", "GET", api(), "-o", home.dir().file("out")});
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(home.dir().read("out"), "saved");
  // Taken after the successful call, so the comparison at the end covers the failing one alone.
  int sent = home.fake().count("api");
  std::string missing = home.dir().file("missing/out");
  // The output file is opened before the request goes out. Otherwise a POST could take effect on
  // the server while its reply was lost.
  RunResult lost = home.eqo({"call", "google:work", "GET", api(), "-o", missing});
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.out, "");
  EXPECT_EQ(lost.err,
            "eqo call: --output: open " + missing + ": no such file or directory (user error)\n");
  EXPECT_EQ(home.fake().count("api"), sent);
}

TEST_F(CallTest, ParallelCallsOnADueTokenRefreshOnce) {
  // With rotation on, a refresh also brings a new refresh token. Processes renewing at the same
  // time could overwrite each other's, so one must renew while the rest wait and then read its
  // result.
  home.fake().control({{"expires_in", 10}, {"rotate_refresh_token", true}});
  home.login("google:work", {"--force"});
  home.fake().control({{"expires_in", 3600}});
  constexpr int kCalls = 6;
  std::vector<std::thread> callers;
  // Sized up front so that each thread writes its own element, with no lock and no reallocation.
  std::vector<RunResult> results(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value because the loop variable changes while the threads run.
    callers.emplace_back([&, i] { results[i] = home.eqo({"call", "google:work", "GET", api()}); });
  }
  // The results may be read just after the joins, which also keep the captured references valid.
  for (auto& caller : callers) caller.join();
  for (const auto& result : results) EXPECT_EQ(result.status, 0) << result.err;
  // Six separate eqo processes share one renewal, so the coordination has to work across processes
  // and not merely between threads.
  EXPECT_EQ(home.fake().count("refresh"), 1);
  // The rotated refresh token was kept: a forced refresh still works.
  home.fake().control({{"api_sequence", {{{"status", 401}}}}, {"api", {{"status", 200}}}});
  EXPECT_EQ(home.eqo({"call", "google:work", "GET", api()}).status, 0);
}

// Bodies go through in pieces: neither a large upload nor a large download
// is ever held whole, and an endless body ends at the deadline.
class CallStreamingTest : public CallTest {
 protected:
  // 128 MiB, against a permitted growth of 48 MiB: holding the body even once would go over the
  // bound.
  static constexpr std::size_t kLarge = std::size_t{128} << 20;
  // What a transfer may add to eqo's own footprint (which the sanitizers
  // make large): far below what holding one large body would take.
  static constexpr long kTransferKiB = 48 * 1024;

  std::string bulk(const std::string& path = "/bulk") { return home.fake().baseURL() + path; }

  // Runs eqo and keeps its peak resident memory in `peakKiB`.
  RunResult measured(const std::vector<std::string>& args, long& peakKiB) {
    // The peak-rss helper takes the report path first and then the command to run, here eqo with
    // its arguments.
    const std::string report = home.dir().file("peak-rss");
    std::vector<std::string> argv{std::string(EQO_TEST_BIN_DIR) + "/fakes/peak-rss", report,
                                  EQO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::RunOptions options;
    options.env = home.env();
    ::unlink(report.c_str());
    // The old report is deleted before this, so a helper that fails to write one cannot pass off
    // the previous run's figure.
    RunResult result = testing::runProgram(argv, options);
    const std::string peak = home.dir().read("peak-rss");
    EXPECT_FALSE(peak.empty()) << "no peak reported";
    // Without a report the peak becomes the largest long, so bound checks fail; std::stol would
    // throw on the empty string.
    peakKiB = peak.empty() ? std::numeric_limits<long>::max() : std::stol(peak);
    return result;
  }

  // ftruncate extends the new file to its full size, reading as zeros, without writing the data,
  // so a 128 MiB upload needs hardly any disk space.
  std::string sparseFile(const std::string& name, std::size_t size) {
    std::string path = home.dir().file(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
  }
};

TEST_F(CallStreamingTest, LargeBodiesTravelInBoundedMemory) {
  long idleKiB = 0;
  // The baseline is a command that transfers nothing, measured on the same binary, so sanitizer
  // overhead appears on both sides of the comparison.
  ASSERT_EQ(measured({"version"}, idleKiB).status, 0);
  const long kBoundKiB = idleKiB + kTransferKiB;
  long peakKiB = 0;
  RunResult upload = measured(
      {"call", "google:work", "POST", bulk(), "--body-file", sparseFile("large", kLarge)}, peakKiB);
  ASSERT_EQ(upload.status, 0) << upload.err;
  EXPECT_EQ(json::parse(upload.out)["received"], kLarge);
  // The file's size is known beforehand, so it can be announced and chunked encoding is not
  // needed.
  EXPECT_EQ(json::parse(upload.out)["chunked"], false);
  EXPECT_LT(peakKiB, kBoundKiB) << "upload";

  // Writing to /dev/null keeps the download off the disk and out of the captured output.
  RunResult download = measured(
      {"call", "google:work", "GET", bulk("/bulk/" + std::to_string(kLarge)), "-o", "/dev/null"},
      peakKiB);
  ASSERT_EQ(download.status, 0) << download.err;
  EXPECT_LT(peakKiB, kBoundKiB) << "download";

  // /dev/zero has no end, so the deadline is the only thing that stops this upload, and memory has
  // to stay bounded until then.
  RunResult endless = measured(
      {"call", "google:work", "POST", bulk(), "--body-file", "/dev/zero", "--timeout", "2s"},
      peakKiB);
  EXPECT_EQ(endless.status, 3);
  EXPECT_EQ(endless.err, "eqo call: timeout after 2s (network error)\n");
  EXPECT_LT(peakKiB, kBoundKiB) << "endless upload";
}

// After a 401 the same body goes out again with the new token: a file is
// read again from its start, a short piped body from what was kept; a piped
// body too long to keep cannot be repeated and says so.
TEST_F(CallStreamingTest, The401RetrySendsTheWholeBodyAgain) {
  // 4 MiB plus 4096 bytes, 4198400 in total: more than eqo keeps of a piped body.
  const std::size_t beyondHeld = (std::size_t{4} << 20) + 4096;
  const std::string file = sparseFile("body", 1 << 20);
  // The chunked field does double duty: it is the transfer form the server should report, and it
  // marks the one body that cannot be repeated.
  struct Case {
    std::string name;
    std::string bodyFile, input;
    std::size_t size;
    bool chunked;
  } cases[] = {
      {"file", file, "", std::size_t{1} << 20, false},
      {"short pipe", "-", std::string(1000, 'p'), 1000, false},
      {"long pipe", "-", std::string(beyondHeld, 'p'), beyondHeld, true},
  };
  for (const auto& c : cases) {
    // An empty sequence clears what the previous case left, so this first call goes through
    // without a 401.
    home.fake().control({{"api_sequence", json::array()}});
    RunResult once =
        home.eqo({"call", "google:work", "POST", bulk(), "--body-file", c.bodyFile}, c.input);
    ASSERT_EQ(once.status, 0) << c.name << ": " << once.err;
    EXPECT_EQ(json::parse(once.out)["received"], c.size) << c.name;
    EXPECT_EQ(json::parse(once.out)["chunked"], c.chunked) << c.name;

    // One 401, then normal replies. The byte count from the retry shows that the body went out
    // from its start and not from where the first attempt had stopped.
    home.fake().control({{"api_sequence", {{{"status", 401}}}}});
    RunResult retried =
        home.eqo({"call", "google:work", "POST", bulk(), "--body-file", c.bodyFile}, c.input);
    if (c.chunked) {
      // Exit 2 as for other 401 results, but the advice is to run the command again, since the
      // piped input is already consumed.
      EXPECT_EQ(retried.status, 2) << c.name;
      EXPECT_EQ(retried.err,
                "eqo call: 401, and the request body from standard input is too long to send "
                "again; run the command again (auth error)\n");
      continue;
    }
    ASSERT_EQ(retried.status, 0) << c.name << ": " << retried.err;
    EXPECT_EQ(json::parse(retried.out)["received"], c.size) << c.name;
  }
}

}  // namespace
}  // namespace eqo::cli
