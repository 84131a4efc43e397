// The gateway client in process, where time limits can be short: waiting
// on a job that never ends, and cancellation while the gateway is slow.
#include "whatsapp/gateway_client.hpp"

#include <atomic>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/curl_http_client.hpp"
#include "support/fake_gateway.hpp"
#include "support/http_test_server.hpp"

namespace eqo::whatsapp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Running out of waiting time is not an error: send succeeds and prints the last state it saw.
TEST(GatewayClient, WaitGivesUpOnAQueuedJobAndSucceeds) {
  testing::FakeGateway gateway;
  gateway.scriptJob({"queued"});
  net::CurlHttpClient http;
  std::ostringstream out;
  // The client polls about every 20 ms and gives up after 150 ms.
  GatewayClient client(http, {gateway.url(), "", "biz", 20ms, 150ms}, out);

  SendRequest send{.chat = "1203@g.us", .text = "hi", .wait = true};
  auto sent = client.send(Context::background(), send);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_THAT(out.str(), HasSubstr("\"state\": \"queued\""));
  auto polls = gateway.requestsTo("/v1/jobs/00000000000000a1").size();
  EXPECT_GE(polls, 2u);
  // 150 / 20 gives about 7 polls. The upper bound leaves a little room, and the low lower bound
  // allows for a slow machine.
  EXPECT_LE(polls, 9u);
}

TEST(GatewayClient, WaitWithoutAJobIdPrintsTheAnswer) {
  testing::FakeGateway gateway;
  gateway.answer("/v1/biz/groups/1203@g.us/send", 202, "{\"state\":\"queued\"}");
  net::CurlHttpClient http;
  std::ostringstream out;
  GatewayClient client(http, {gateway.url(), "", "biz"}, out);

  auto sent = client.send(Context::background(),
                          SendRequest{.chat = "1203@g.us", .text = "hi", .wait = true});
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(out.str(), "{\n  \"state\": \"queued\"\n}\n");
  // Only the send itself arrives: without a job id in the answer there is nothing to poll, even
  // with wait set.
  EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST(GatewayClient, CancellationEndsTheWait) {
  testing::FakeGateway gateway;
  gateway.scriptJob({"sending"});
  net::CurlHttpClient http;
  std::ostringstream out;
  // The 10 s between polls is longer than the 5 s allowed below, so the test passes only if
  // cancellation interrupts the pause and is not just noticed at the next poll.
  GatewayClient client(http, {gateway.url(), "", "biz", 10s, 5min}, out);

  auto context = Context::withCancel(Context::background());
  std::thread canceller([context] {
    std::this_thread::sleep_for(200ms);
    context->cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto sent = client.send(context, SendRequest{.chat = "1203@g.us", .text = "hi", .wait = true});
  // Join before the first ASSERT, because returning with a joinable std::thread would end the
  // whole process.
  canceller.join();
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is(kErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(out.str(), "");
}

TEST(GatewayClient, SlowGatewayStopsWithTheCommand) {
  // Declared before the server so that it outlives the handler that refers to it.
  std::atomic<bool> released{false};
  testing::HttpTestServer slow;
  slow.server().Get(".*", [&released](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back for up to 500 * 10 ms = 5 s, far beyond the 200 ms the context allows.
    for (int i = 0; i < 500 && !released; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("{}", "application/json");
  });
  slow.start();
  net::CurlHttpClient http;
  std::ostringstream out;
  GatewayClient client(http, {slow.url(), "", "biz"}, out);

  auto context = Context::withTimeout(Context::background(), 200ms);
  auto groups = client.groups(context);
  // Lets the handler return at once instead of sleeping out its 5 s while the test shuts down.
  released = true;
  ASSERT_FALSE(groups);
  EXPECT_THAT(groups.error().message(),
              StartsWith("eqo whatsapp: gateway " + slow.url() + " unreachable ("));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace eqo::whatsapp
