/*
 * Runs the curl client against a live test server, so requests, redirects and aborts cross a real
 * connection. The fixture registers its routes, starts the server, and each fixture test then
 * builds a Request, hands it to send with a context and checks the returned result. Tests about
 * deadlines and cancellation use a route that blocks on a shared gate, which teardown opens. The
 * two tests at the end call the URL helpers directly and need no server.
 */
#include "net/curl_http_client.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/request_body.hpp"
#include "net/url.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

namespace eqo::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;

// Lets a handler stall until the test is done with it.
struct Gate {
  // Guards open. Waiter and releaser both take it, so a release cannot fall between the waiter's
  // check of the flag and its going to sleep.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  // The flag stays set, so a handler that arrives after the release passes straight through.
  // Notifying after the lock is dropped spares the woken thread a second wait on the mutex.
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void waitOpen() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a release that came first. The ten-second cap
    // keeps a handler from hanging forever if no one releases it; the outcome is ignored, so the
    // handler answers either way.
    changed.wait_for(lock, 10s, [this] { return open; });
  }
};

class CurlHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // 203 is an unusual success code, so a test that sees it knows this handler answered, even
      // after a redirect.
      res.status = 203;
      res.set_header("X-Seen", req.get_header_value("X-Test"));
      res.set_content("hello body", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // The body carries the request's own bytes back, so what the test wants to know about the
      // request travels in response headers.
      res.set_header("X-Content-Type", req.get_header_value("Content-Type"));
      res.set_header("X-Method", req.method);
      res.set_content(req.body, "application/octet-stream");
    });
    s.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Method", req.method);
      res.set_header("X-Length", req.get_header_value("Content-Length"));
      res.set_content(req.body, "application/octet-stream");
    });
    s.Get("/redirect",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/file");
    });
    // A 303 asks the client to fetch Location with GET, whatever the first method was.
    s.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "/hello");
    });
    // The connection is accepted but stays silent until the gate opens, which leaves the client
    // waiting for a first byte.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      gate_.waitOpen();
      res.set_content("late", "text/plain");
    });
    server_.start();
  }

  // Runs before the members are destroyed. Without it, a handler left in /stall would occupy its
  // server thread for up to ten seconds after the client gave up.
  void TearDown() override { gate_.release(); }

  HttpTestServer server_;
  Gate gate_;
  CurlHttpClient client_;
  ContextPtr root_ = Context::background();
};

TEST_F(CurlHttpClientTest, ReturnsStatusHeadersAndBody) {
  Request request;
  request.url = server_.url("/hello");
  request.headers.emplace_back("X-Test", "abc");
  auto response = client_.send(root_, request);
  // ASSERT rather than EXPECT, because the following lines dereference the result and need it to
  // hold a response.
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 203);
  EXPECT_EQ(response->httpMajor, 1);
  EXPECT_EQ(response->httpMinor, 1);
  EXPECT_EQ(response->body, "hello body");
  // The server sent X-Seen; asking for x-seen shows that lookup ignores case.
  EXPECT_EQ(response->header("x-seen"), "abc");
  EXPECT_EQ(response->header("Content-Type"), "text/plain");
}

TEST_F(CurlHttpClientTest, DirectRequestsIgnoreAProxyFromTheEnvironment) {
  // A proxy nobody listens on: a request that uses it fails.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  Request request;
  request.url = server_.url("/hello");
  auto proxied = client_.send(root_, request);
  request.direct = true;
  auto direct = client_.send(root_, request);
  ::unsetenv("http_proxy");
  // Checked only after http_proxy is unset: the environment belongs to the whole process, and an
  // ASSERT that returned early would leave the dead proxy in place for later tests.
  EXPECT_FALSE(proxied);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->status, 203);
}

TEST_F(CurlHttpClientTest, SendsFormBodyWithSortedKeysAndEscapes) {
  Request request;
  request.method = "POST";
  request.url = server_.url("/echo");
  setFormBody(request, {{"zeta", "a b&c"}, {"alpha", "x=y/ü"}, {"mid", ""}});
  auto response = client_.send(root_, request);
  ASSERT_TRUE(response) << response.error().message();
  // Keys come out sorted although zeta was given first. A space becomes +, & becomes %26, ü
  // becomes its two UTF-8 bytes %C3%BC, and the empty value keeps its key as "mid=".
  EXPECT_EQ(response->body, "alpha=x%3Dy%2F%C3%BC&mid=&zeta=a+b%26c");
  EXPECT_EQ(response->header("X-Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(response->header("X-Method"), "POST");
}

TEST_F(CurlHttpClientTest, SendsJSONBodyAndEmptyPutBody) {
  Request request;
  request.method = "POST";
  request.url = server_.url("/echo");
  setJSONBody(request, Json{{"b", 1}, {"a", "<x>"}});
  auto response = client_.send(root_, request);
  ASSERT_TRUE(response) << response.error().message();
  // JSON keys keep insertion order, b before a, unlike form keys, and the angle brackets are not
  // escaped.
  EXPECT_EQ(response->body, R"({"b":1,"a":"<x>"})");
  EXPECT_EQ(response->header("X-Content-Type"), "application/json");

  Request put;
  put.method = "PUT";
  put.url = server_.url("/echo");
  auto empty = client_.send(root_, put);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->header("X-Method"), "PUT");
  // httplib returns an empty string for a missing header, so "0" proves that a PUT without a body
  // still states its length.
  EXPECT_EQ(empty->header("X-Length"), "0");
}

TEST_F(CurlHttpClientTest, FollowsRedirectsOnlyWhenAskedAndOnlyToHttp) {
  Request request;
  request.url = server_.url("/redirect");
  auto followed = client_.send(root_, request);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status, 203);
  // The headers are those of the last hop; the Location of the 302 must not show up in the final
  // response.
  EXPECT_EQ(followed->header("Location"), std::nullopt);

  request.followRedirects = false;
  auto kept = client_.send(root_, request);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), "/hello");

  Request ftp;
  ftp.url = server_.url("/to-ftp");
  auto refused = client_.send(root_, ftp);
  ASSERT_FALSE(refused);
  // An ftp target is an error, not a response, and the message names the URL that was requested
  // rather than the redirect's target.
  EXPECT_NE(refused.error().message().find("GET \"" + ftp.url + "\": "), std::string::npos)
      << refused.error().message();
}

TEST_F(CurlHttpClientTest, PostRedirectedBySeeOtherBecomesGet) {
  Request request;
  request.method = "POST";
  request.url = server_.url("/see-other");
  request.body = "x";
  auto response = client_.send(root_, request);
  ASSERT_TRUE(response) << response.error().message();
  // /hello is registered for GET only, so a repeated POST would not have produced 203.
  EXPECT_EQ(response->status, 203);
}

TEST_F(CurlHttpClientTest, StreamsBodyIntoSink) {
  Request request;
  request.url = server_.url("/hello");
  std::string collected;
  // The body may arrive in several pieces, so they are appended. With a sink set, response->body
  // stays empty.
  request.bodySink = [&](std::string_view piece) {
    collected.append(piece);
    return true;
  };
  auto response = client_.send(root_, request);
  ASSERT_TRUE(response);
  EXPECT_EQ(collected, "hello body");
  EXPECT_TRUE(response->body.empty());

  // A sink that returns false aborts the transfer, and send reports an error even though the
  // server answered normally.
  request.bodySink = [](std::string_view) { return false; };
  EXPECT_FALSE(client_.send(root_, request));
}

TEST_F(CurlHttpClientTest, DeadlineOfContextEndsStalledTransfer) {
  // 200 ms is far below the gate's ten seconds, so the deadline is what ends the request.
  auto context = Context::withTimeout(root_, 200ms);
  Request request;
  request.url = server_.url("/stall");
  auto response = client_.send(context, request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(kErrDeadlineExceeded)) << response.error().message();
  EXPECT_EQ(response.error().message(), "GET \"" + request.url + "\": context deadline exceeded");
}

TEST_F(CurlHttpClientTest, CancellationStopsStalledTransferPromptly) {
  auto context = Context::withCancel(root_);
  std::thread canceller([&] {
    // Gives send time to reach the stalled route, so the cancel hits a transfer in progress and
    // not one yet to start.
    std::this_thread::sleep_for(150ms);
    context->cancel();
  });
  Request request;
  request.url = server_.url("/stall");
  auto started = std::chrono::steady_clock::now();
  auto response = client_.send(context, request);
  auto took = std::chrono::steady_clock::now() - started;
  // Joined before the first ASSERT: returning with a joinable thread would terminate the process,
  // and the thread refers to context on this stack.
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(kErrCanceled)) << response.error().message();
  // Without the wakeup curl would notice only at its next one-second poll.
  EXPECT_LT(took, 900ms);
}

TEST_F(CurlHttpClientTest, DoneContextSendsNothing) {
  auto context = Context::withCancel(root_);
  context->cancel();
  Request request;
  // This route answers at once, so the error can only come from the context that was cancelled
  // beforehand.
  request.url = server_.url("/hello");
  auto response = client_.send(context, request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(kErrCanceled));
}

TEST_F(CurlHttpClientTest, ConnectionRefusedCarriesCurlMessage) {
  Request request;
  request.url = "http://127.0.0.1:1/x";
  auto response = client_.send(root_, request);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("GET \"http://127.0.0.1:1/x\": "), std::string::npos);
  // Leaves out the first letter so that both "Connect" and "connect" in curl's wording match.
  EXPECT_NE(response.error().message().find("onnect"), std::string::npos)
      << response.error().message();
}

TEST_F(CurlHttpClientTest, RejectsHeaderInjection) {
  Request request;
  request.url = server_.url("/hello");
  // The line break would end this header and start a second one. The whole request must fail;
  // dropping the extra part would not pass.
  request.headers.emplace_back("X-Test", "a\r\nX-Evil: 1");
  EXPECT_FALSE(client_.send(root_, request));
}

TEST_F(CurlHttpClientTest, SendsMultipartFormWithTheFileStreamedFromDisk) {
  // A separate server, because the fixture's own is already running when the test body starts.
  HttpTestServer receiver;
  receiver.server().Post("/form", [](const httplib::Request& req, httplib::Response& res) {
    // 30 characters cover exactly "multipart/form-data; boundary=", cutting off the boundary
    // itself, which differs between requests.
    std::string seen = req.get_header_value("Content-Type").substr(0, 30) + "|";
    for (const auto& [name, part] : req.files) {
      seen += name + "=" + part.filename + ":" + part.content_type + ":" +
              std::to_string(part.content.size()) + ":" + part.content.substr(0, 3) + "|";
    }
    res.set_content(seen, "text/plain");
  });
  receiver.start();
  testing::TempDir dir;
  dir.write("big.bin", "abc" + std::string(2 * 1024 * 1024, 'z'));

  Request request;
  request.method = "POST";
  request.url = receiver.url("/form");
  request.form = {FormPart{.name = "text", .value = "caption"},
                  FormPart{.name = "file",
                           .filePath = dir.file("big.bin"),
                           .fileName = "shown \"name\".bin",
                           .contentType = "application/octet-stream"}};
  auto response = client_.send(root_, request);
  ASSERT_TRUE(response) << response.error().message();
  // httplib keeps parts ordered by name, so file precedes text although it was added second.
  // Quotes in the file name arrive as %22, the size is 3 + 2097152 = 2097155 bytes, and the text
  // part has neither file name nor content type, hence "::" before its 7 bytes.
  EXPECT_EQ(response->body,
            "multipart/form-data; boundary=|file=shown %22name%22.bin:application/octet-stream:" +
                std::to_string(3 + 2 * 1024 * 1024) + ":abc|text=::7:cap|");

  request.form[1].filePath = dir.file("missing.bin");
  EXPECT_FALSE(client_.send(root_, request));
}

TEST(Url, PathSegmentsKeepWhatASegmentMayHold) {
  EXPECT_EQ(pathEscape("1203@g.us"), "1203@g.us");
  // Space, slash, question mark, hash and percent would change how the path is read and are
  // escaped; the remaining punctuation stays as it is.
  EXPECT_EQ(pathEscape("a b/c?d#e%:$&+="), "a%20b%2Fc%3Fd%23e%25:$&+=");
}

TEST(Url, QueryRoundTrip) {
  auto pairs = parseQuery("code=a%2Fb&state=x+y&code=second&bad=%zz&empty=");
  // Five pairs go in and four come out: bad=%zz is dropped for its broken escape, while the
  // repeated code is kept and firstValue picks the earlier one.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(firstValue(pairs, "code"), "a/b");
  EXPECT_EQ(firstValue(pairs, "state"), "x y");
  EXPECT_EQ(firstValue(pairs, "empty"), "");
  // An absent key and an empty value both give "", so firstValue cannot tell them apart.
  EXPECT_EQ(firstValue(pairs, "missing"), "");
  EXPECT_EQ(queryOf("/cb?x=1#frag"), "x=1");
  EXPECT_EQ(queryOf("/cb"), "");
  EXPECT_EQ(withQuery("https://h/p?a=1", {{"b", "2"}}), "https://h/p?a=1&b=2");
}

}  // namespace
}  // namespace eqo::net
