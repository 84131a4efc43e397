/*
 * Checks how a gateway's status is fetched and decoded, with an HTTP client that answers from
 * memory. The fake records the URL and the time left on the context, then either refuses or
 * returns its canned body with status 200. The tests set body or refuse first, call fetchStatus()
 * and compare what was recorded and returned.
 */
#include "gateway/status_client.hpp"

#include <gtest/gtest.h>

namespace eqo::gateway {
namespace {

class FakeHttp final : public net::HttpClient {
 public:
  Result<net::Response> send(const ContextPtr& context, const net::Request& request) override {
    url = request.url;
    // Captured during the call, because the deadline belongs to the context passed in here. The
    // background context has none, so a value shows that fetchStatus() added its own, at most 750
    // ms.
    remaining = context->remaining();
    if (refuse) return failf("connection refused");
    net::Response response;
    response.status = 200;
    response.body = body;
    return response;
  }
  std::string body;
  bool refuse = false;
  std::string url;
  std::optional<Context::Clock::duration> remaining;
};

TEST(FetchStatusTest, DecodesAndFindsHandles) {
  FakeHttp http;
  http.body = R"({"pid":7,"since":"2026-03-01T10:00:00+01:00","handles":[
    {"handle":"whatsapp:biz","account":"biz","running":true,"pid":99,
     "started_at":"0001-01-01T00:00:00Z","last_event_at":"0001-01-01T00:00:00Z",
     "events":3,"restarts":0,"subscribers":[]}]})";
  auto status = fetchStatus(Context::background(), http);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(http.url, "http://127.0.0.1:14320/status");
  ASSERT_TRUE(http.remaining);
  EXPECT_LE(*http.remaining, std::chrono::milliseconds(750));
  EXPECT_EQ(status->pid, 7);
  const HandleStatus* biz = status->find("whatsapp:biz");
  ASSERT_NE(biz, nullptr);
  EXPECT_TRUE(biz->running);
  EXPECT_EQ(biz->events, 3);
  // The lookup wants the full handle; a mere prefix finds nothing and gives a null pointer.
  EXPECT_EQ(status->find("whatsapp:bi"), nullptr);
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(toJson(*biz).dump(),
            R"({"handle":"whatsapp:biz","account":"biz","running":true,"pid":99,)"
            R"("started_at":"0001-01-01T00:00:00Z","last_event_at":"0001-01-01T00:00:00Z",)"
            R"("events":3,"restarts":0,"subscribers":[]})");
}

TEST(FetchStatusTest, NoGatewayAndGarbage) {
  FakeHttp http;
  http.refuse = true;
  EXPECT_EQ(fetchStatus(Context::background(), http, "127.0.0.1:1").error().message(),
            "eqo serve is not running");
  EXPECT_EQ(http.url, "http://127.0.0.1:1/status");
  http.refuse = false;
  http.body = "<html>";
  // The server answered, but not with JSON, so the error differs from "not running". Only its
  // prefix is compared, as the parser's wording follows it.
  auto bad = fetchStatus(Context::background(), http);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("eqo serve status: ", 0), 0u);
}

}  // namespace
}  // namespace eqo::gateway
