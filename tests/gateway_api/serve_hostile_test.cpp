// eqo serve against clients that break the rules: malformed HTTP, bodies
// nobody asked for, floods of idle connections. The built binary over the
// fake wacli, spoken to over raw sockets.
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_tools.hpp"
#include "support/raw_socket.hpp"
#include "support/serve_process.hpp"
#include "util/fd.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;

// Each test starts its own server over a fake world. startServe must run before exchange or
// statusAnswers, because serve_ is null until then and both take the port from it.
class ServeHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.writeConfig("whatsapp:\n    biz:\n        account: acct-biz\n");
    world_.wacliFixture(
        {{"sync_delay_ms", 600000}, {"accounts", {{"acct-biz", {{"authenticated", true}}}}}});
  }

  // Waits for the server to report syncing, so the port and token that the tests read afterwards
  // belong to a running server. The server's own log goes into the failure message.
  void startServe(const std::vector<std::string>& flags = {}) {
    serve_ = std::make_unique<ServeProcess>(world_.env(), world_.configDir(), flags);
    ASSERT_TRUE(serve_->waitUntilSyncing()) << "eqo serve did not come up: " << serve_->log();
  }

  // One exchange on a fresh connection.
  Received exchange(std::string_view request) {
    // The checks here are EXPECT, not ASSERT, because a fatal assertion can only return from a
    // void function.
    Fd fd = connectTo(serve_->apiPort());
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(sendAll(fd.get(), request));
    return receive(fd.get());
  }

  // The token is sent only if the server has one, so the same check works with and without
  // --api-token. A transport failure gives an empty result, which counts as false just like a
  // status other than 200.
  bool statusAnswers() {
    httplib::Client client("127.0.0.1", serve_->apiPort());
    if (!serve_->apiToken().empty()) client.set_bearer_token_auth(serve_->apiToken());
    auto answer = client.Get("/v1/status");
    return answer && answer->status == 200;
  }

  FakeToolWorld world_;
  // Declared after world_ and so destroyed before it: the server process object goes first, then
  // the world whose environment it was started with.
  std::unique_ptr<ServeProcess> serve_;
};

TEST_F(ServeHostileTest, MalformedRequestsAreAnsweredThenClosed) {
  startServe();
  struct Case {
    const char* name;
    std::string request;
    // Compared as a prefix. The trailing space ends the status code, and the reason phrase is left
    // open.
    const char* statusLine;
  };
  // Stops after the Host line without the blank line, so each case can add its own headers and end
  // the block itself.
  const std::string head = "POST /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Each request breaks one rule. In the Transfer-Encoding case the body "0\r\n\r\n" is a complete
  // chunked body and also exactly 5 bytes long, so it is valid under either header alone and only
  // their combination can be the reason for the 400.
  std::vector<Case> cases = {
      {"oversized header block",
       "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20'000, 'a') +
           "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"bad Content-Length", head + "Content-Length: 12abc\r\n\r\n", "HTTP/1.1 400 "},
      {"conflicting Content-Length", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nab",
       "HTTP/1.1 400 "},
      {"Transfer-Encoding with Content-Length",
       head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 "},
      {"bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  // Each case needs a fresh connection, since the server is expected to close it after the answer:
  // once the framing is in doubt, nobody can tell where a next request would begin.
  for (const auto& c : cases) {
    Received got = exchange(c.request);
    EXPECT_TRUE(got.bytes.starts_with(c.statusLine)) << c.name << ": " << got.bytes;
    EXPECT_TRUE(got.closed) << c.name;
  }
  EXPECT_TRUE(statusAnswers());
}

TEST_F(ServeHostileTest, HeadAnswersCarryNoBodyAndKeepAliveIsAdvertised) {
  startServe();
  // Both requests leave in one send on one connection. The second asks for the connection to be
  // closed, which gives receive a definite end and lets the answer to the first still advertise
  // keep-alive.
  Fd fd = connectTo(serve_->apiPort());
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(sendAll(fd.get(),
                      "HEAD /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      "GET /v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  Received got = receive(fd.get());
  ASSERT_TRUE(got.closed);
  std::size_t headEnd = got.bytes.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos) << got.bytes;
  // Cut at the first blank line, so the header checks below cannot be satisfied by the 404 answer
  // that follows.
  std::string headAnswer = got.bytes.substr(0, headEnd);
  EXPECT_TRUE(headAnswer.starts_with("HTTP/1.1 200 ")) << headAnswer;
  // The length is that of the body a GET would have had; the bytes themselves must not follow.
  EXPECT_NE(headAnswer.find("Content-Length: "), std::string::npos) << headAnswer;
  EXPECT_NE(headAnswer.find("Keep-Alive: timeout="), std::string::npos) << headAnswer;
  // The next answer follows the HEAD answer's header at once.
  EXPECT_TRUE(got.bytes.substr(headEnd + 4).starts_with("HTTP/1.1 404 ")) << got.bytes;
}

TEST_F(ServeHostileTest, UnauthorisedBodiesAreNeverRead) {
  startServe({"--api-token"});
  for (const char* path : {"/mcp", "/v1/biz/groups/120363001@g.us/send"}) {
    Fd fd = connectTo(serve_->apiPort());
    ASSERT_TRUE(fd.valid());
    // A 100 MiB body is announced but never sent: the answer comes anyway.
    ASSERT_TRUE(sendAll(fd.get(), std::string("POST ") + path +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                      "wrong\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 104857600\r\n\r\n{"));
    // Only the opening brace of 104857600 bytes was sent, so a server that waited for the body
    // before checking the token would not answer here.
    Received got = receive(fd.get());
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 401 ")) << path << ": " << got.bytes;
    EXPECT_NE(got.bytes.find("{\"error\":\"bad token\"}"), std::string::npos) << got.bytes;
    EXPECT_TRUE(got.closed) << path;
  }
  // This request carries the right token, so it shows that the server still serves authorised
  // clients after the two refusals.
  EXPECT_TRUE(statusAnswers());
}

TEST_F(ServeHostileTest, BodiesPastTheSharedBudgetAreRefusedUnread) {
  startServe();
  // Opens a new connection into fd and sends a header announcing length bytes, followed by the
  // first byte of the body. The connection stays open in fd, which keeps the announced body
  // pending.
  auto announce = [&](Fd& fd, std::size_t length) {
    fd = connectTo(serve_->apiPort());
    return fd.valid() && sendAll(fd.get(),
                                 "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "application/json\r\nContent-Length: " +
                                     std::to_string(length) + "\r\n\r\n{");
  };
  constexpr std::size_t kMiB = 1024 * 1024;
  // The first announced body fits the budget and is being read; the second
  // does not fit beside it.
  Fd first, second;
  // The figures depend on each other: 200 MiB must fit alone, 200 + 100 = 300 MiB must not fit,
  // and 100 MiB must fit again later. A budget changed to 300 MiB or more, or to less than 200,
  // needs new figures here.
  ASSERT_TRUE(announce(first, 200 * kMiB));
  ASSERT_TRUE(statusAnswers());  // the first header has been taken in by now
  ASSERT_TRUE(announce(second, 100 * kMiB));
  Received got = receive(second.get());
  EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 503 ")) << got.bytes;
  EXPECT_TRUE(got.closed);
  // Once the first connection is gone its share is free again.
  first.reset();
  // The status request also gives the server time to notice the closed connection before the next
  // body is announced.
  ASSERT_TRUE(statusAnswers());
  ASSERT_TRUE(announce(second, 100 * kMiB));
  // Completes the announced length exactly: one brace from announce, 100 MiB - 2 spaces and the
  // closing brace make 104857600 bytes. The whole is an empty JSON object with whitespace inside.
  EXPECT_TRUE(sendAll(second.get(), std::string(100 * kMiB - 2, ' ') + "}"));
  // This connection may stay open after the answer, so reading stops at the end of the header
  // instead of waiting for a close.
  Received answered = receive(second.get(), [](const std::string& bytes) {
    return bytes.find("\r\n\r\n") != std::string::npos;
  });
  // A request object without an id is a notification.
  EXPECT_TRUE(answered.bytes.starts_with("HTTP/1.1 202 ")) << answered.bytes.substr(0, 200);
}

TEST_F(ServeHostileTest, IdleConnectionsMakeWayForNewClients) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Room for the 1100 client sockets opened below and for the other descriptors a process holds.
  constexpr rlim_t kWanted = 1400;
  // The soft limit can be raised up to the hard one without privileges, so a lower hard limit
  // skips the test.
  if (limit.rlim_max < kWanted) GTEST_SKIP() << "needs " << kWanted << " descriptors";
  if (limit.rlim_cur < kWanted) {
    limit.rlim_cur = kWanted;
    // Must come before startServe: a child process inherits the limits in force when it is
    // started.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  startServe();
  // Holds the descriptors until the test ends, so all the connections stay open while the status
  // is asked for.
  std::vector<Fd> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(connectTo(serve_->apiPort()));
    ASSERT_TRUE(idle.back().valid()) << i;
  }
  // Each call opens a connection of its own on top of the 1100 idle ones; the second shows that
  // room is made more than once.
  EXPECT_TRUE(statusAnswers());
  EXPECT_TRUE(statusAnswers());
}

// The peak resident memory of a process, in KiB.
long peakKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of the key; stol then passes over the blanks and stops at the unit,
    // so "VmHWM:   5120 kB" gives 5120.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // No such line, or no readable status file. The caller requires a positive value before it
  // compares.
  return -1;
}

TEST_F(ServeHostileTest, LargeUploadsAreSpooledToDisk) {
  startServe({"--send-gap", "10ms"});
  // Taken once the server is up, so its start-up memory is not counted. The peak never falls, so
  // memory used for the upload and freed again still shows in the later reading.
  long before = peakKiB(serve_->pid());
  ASSERT_GT(before, 0);
  constexpr std::size_t kUpload = 100 * 1024 * 1024;
  std::string content(kUpload, 'u');
  content.replace(0, 5, "START");
  httplib::Client client("127.0.0.1", serve_->apiPort());
  client.set_write_timeout(120);
  client.set_read_timeout(120);
  httplib::MultipartFormDataItems form = {{"text", "caption", "", ""},
                                          {"file", content, "big.bin", "application/octet-stream"}};
  auto queued = client.Post("/v1/biz/groups/120363001@g.us/send", form);
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->status, 202) << queued->body;

  json job = json::parse(queued->body);
  std::string state;
  // A 202 only means that the job is queued, so its state is polled: at most 400 times 50 ms,
  // about 20 seconds, ending early on either final state.
  for (int i = 0; i < 400 && state != "sent" && state != "failed"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto answer = client.Get("/v1/jobs/" + job["job_id"].get<std::string>());
    ASSERT_TRUE(answer);
    state = json::parse(answer->body)["state"];
  }
  EXPECT_EQ(state, "sent");
  bool sentTheFile = false;
  for (const auto& call : world_.log()) {
    auto argv = call["argv"].get<std::vector<std::string>>();
    // Matches a whole argument, so the uploaded file's name has to reach the tool as an argument
    // of its own.
    if (std::find(argv.begin(), argv.end(), "big.bin") != argv.end()) sentTheFile = true;
  }
  EXPECT_TRUE(sentTheFile);
  // The body went to disk, not into memory.
  long grown = peakKiB(serve_->pid()) - before;
  // The bound is 49152 KiB, under half of the 100 MiB upload, so holding the whole body in memory
  // would exceed it.
  EXPECT_LT(grown, 48 * 1024) << "peak grew by " << grown << " KiB";
}

}  // namespace
}  // namespace eqo::testing
