/*
 * Runs a live LoopbackServer over real HTTP to pin down how an OAuth redirect reaches the caller
 * of wait(). The fixture starts a fresh server for each test; get() plays the browser, and wait()
 * then yields the code or an error. A callback that arrives early is held until someone waits, so
 * most tests can send the request first and wait afterwards on the same thread. Others end a wait
 * without a callback: through its own context, through close(), or through the context the server
 * was started with.
 */
#include "oauth/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "net/curl_http_client.hpp"

namespace eqo::oauth {
namespace {

using namespace std::chrono_literals;

class LoopbackServerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test dereferences an empty server_.
  void SetUp() override {
    auto started = LoopbackServer::start(context_);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }

  // The query goes straight after the slash, so it may bring a path along, as "callback?error=..."
  // does. The 5 s limit turns a server that does not answer into a failed result instead of a hung
  // test.
  Result<net::Response> get(const std::string& query, const std::string& host = "127.0.0.1") {
    net::Request request;
    request.url = "http://" + host + ":" + std::to_string(server_->port()) + "/" + query;
    return http_.send(Context::withTimeout(Context::background(), 5s), request);
  }

  // Meant for waits that should find nothing: they cost 200 ms and end with a deadline error.
  Result<std::string> waitBriefly(const std::string& state) {
    return server_->wait(Context::withTimeout(Context::background(), 200ms), state);
  }

  ContextPtr context_ = Context::withCancel(Context::background());
  std::unique_ptr<LoopbackServer> server_;
  net::CurlHttpClient http_;
};

TEST_F(LoopbackServerTest, NamesLocalhostWithItsPort) {
  EXPECT_GT(server_->port(), 0);
  EXPECT_EQ(server_->url(), "http://localhost:" + std::to_string(server_->port()));
  EXPECT_EQ(server_->redirectURI(), server_->url() + "/");
}

// A state alone is no callback. The wait running into its deadline, rather than returning some
// result, shows that the request left nothing behind.
TEST_F(LoopbackServerTest, RequestWithoutCodeOrErrorIs404AndDoesNotEndWait) {
  auto response = get("?state=abc");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "404 page not found\n");
  auto waited = waitBriefly("abc");
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is(kErrDeadlineExceeded));
}

TEST_F(LoopbackServerTest, CodeWithMatchingStateIsReturned) {
  // The code is percent-decoded on the way: c%2F1 must come out of wait() as "c/1".
  auto response = get("?code=c%2F1&state=s1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(response->body.find("<title>Signed in</title>"), std::string::npos);
  EXPECT_NE(response->body.find("Signed in. You can close this tab."), std::string::npos);
  auto code = server_->wait(context_, "s1");
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, "c/1");
}

TEST_F(LoopbackServerTest, ProviderErrorShowsPageAndFailsWait) {
  // Reaching the server with a path and with error instead of code still counts as a callback; the
  // failure reaches the program through wait().
  auto response = get("callback?error=access_denied&state=s1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->body.find("Signed in"), std::string::npos);
  auto code = server_->wait(context_, "s1");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "oauth error: access_denied");
}

TEST_F(LoopbackServerTest, WrongStateIsRejected) {
  // The HTTP exchange itself succeeds, because the expected state is only passed to wait() later;
  // the mismatch shows up there.
  ASSERT_TRUE(get("?code=c&state=forged"));
  auto code = server_->wait(context_, "expected");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "state mismatch (possible CSRF)");

  // One character short of "expected", so a comparison that stopped at the shorter length would
  // wrongly accept it. It also shows that a wait which took a callback makes room for the next
  // one.
  ASSERT_TRUE(get("?code=c&state=expecte"));
  code = server_->wait(context_, "expected");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "state mismatch (possible CSRF)");
}

// Both requests arrive before anyone waits. The first is kept, the second gets its page but no
// place, so a further wait finds nothing even though the state is right.
TEST_F(LoopbackServerTest, SecondCallbackIsServedButDropped) {
  auto first = get("?code=first&state=s");
  auto second = get("?code=second&state=s");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->status, 200);
  EXPECT_NE(second->body.find("Signed in"), std::string::npos);
  EXPECT_EQ(server_->wait(context_, "s").value_or(""), "first");
  EXPECT_FALSE(waitBriefly("s"));
}

TEST_F(LoopbackServerTest, EveryMethodAndPathIsServed) {
  net::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/any/path?code=p&state=s";
  // The code must come from the URL's query, giving "p"; the body is a decoy.
  request.body = "code=ignored";
  auto response = http_.send(Context::background(), request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server_->wait(context_, "s").value_or(""), "p");
}

TEST_F(LoopbackServerTest, CloseEndsWaitAndReleasesPort) {
  std::thread closer([this] {
    // Gives the main thread time to block in wait(), so that close() has a waiter to wake.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(server_->close());
  });
  auto code = server_->wait(context_, "s");
  // Joined before the first ASSERT: a fatal assertion returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  closer.join();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "loopback server closed");
  EXPECT_TRUE(server_->close());  // a second close does nothing
  EXPECT_FALSE(get("?code=c&state=s"));
}

TEST_F(LoopbackServerTest, EndOfStartContextClosesServer) {
  context_->cancel();
  EXPECT_FALSE(get("?code=c&state=s"));
  // Waits under a fresh context, so the error can only come from the closed server and not from
  // the cancelled context_.
  auto code = server_->wait(Context::background(), "s");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "loopback server closed");
}

TEST_F(LoopbackServerTest, WaitEndsWithItsContext) {
  // Separate from context_, so the server stays open and the error must be the cancellation, not
  // "loopback server closed".
  auto waitContext = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    waitContext->cancel();
  });
  auto code = server_->wait(waitContext, "s");
  canceller.join();
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().is(kErrCanceled));
}

// Browsers open connections ahead of need and may never use them; any local
// program can open many more.
TEST_F(LoopbackServerTest, IdleConnectionsDoNotHoldUpTheRedirect) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address must be in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  // Served one after the other, or holding every place, they would keep the
  // redirect out past get()'s 5 s limit.
  auto response = get("?code=c&state=s");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server_->wait(context_, "s").value_or(""), "c");
  // Closed only now, so all 200 silent connections were open while the redirect was served.
  for (int fd : idle) ::close(fd);
}

TEST_F(LoopbackServerTest, ServesIPv6LoopbackOnSamePortWhenAvailable) {
  if (!server_->servesIPv6()) GTEST_SKIP() << "no IPv6 loopback here";
  // The brackets keep the colons of the IPv6 address apart from the one before the port.
  auto response = get("?code=six&state=s", "[::1]");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(server_->wait(context_, "s").value_or(""), "six");
}

}  // namespace
}  // namespace eqo::oauth
