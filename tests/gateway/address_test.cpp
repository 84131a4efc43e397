/*
 * Pins which addresses the gateway listens on and which subscriber URLs it accepts. The loopback
 * check, the API address check and the URL parser each get accepted and refused samples, and the
 * two address checks must also give exact messages.
 */
#include "gateway/address.hpp"

#include <gtest/gtest.h>

#include "gateway/subscriber_url.hpp"
#include "net/url.hpp"

namespace eqo::gateway {
namespace {

TEST(AddressTest, LoopbackListenAddress) {
  struct Case {
    const char* addr;
    bool ok;
  };
  for (const Case& c :
       {Case{"127.0.0.1:14320", true}, Case{"localhost:9000", true}, Case{"[::1]:9000", true},
        Case{"127.9.9.9:1", true}, Case{"0.0.0.0:14320", false}, Case{":14320", false},
        Case{"example.com:14320", false}, Case{"10.0.0.1:14320", false}, Case{"127.0.0.1", false},
        Case{"[::]:9000", false}}) {
    auto checked = checkLoopbackAddr(c.addr);
    EXPECT_EQ(checked.has_value(), c.ok) << c.addr;
    if (!c.ok) {
      EXPECT_EQ(checked.error().message(),
                std::string("serve: refusing to listen on \"") + c.addr + "\": loopback only");
    }
  }
}

TEST(AddressTest, ApiAddress) {
  EXPECT_TRUE(checkApiAddr("10.8.0.1:14321"));
  EXPECT_TRUE(checkApiAddr("192.168.1.5:1"));
  EXPECT_TRUE(checkApiAddr("172.31.0.1:1"));
  EXPECT_TRUE(checkApiAddr("[fd00::1]:1"));
  EXPECT_TRUE(checkApiAddr("127.0.0.1:1"));
  for (const char* refused :
       {"0.0.0.0:14321", "[::]:1", "8.8.8.8:1", "172.32.0.1:1", "localhost:1", "gateway.lan:1"}) {
    auto checked = checkApiAddr(refused);
    ASSERT_FALSE(checked) << refused;
    EXPECT_EQ(checked.error().message(),
              std::string("serve: refusing API on \"") + refused +
                  "\": use a private address (WireGuard or LAN IP), never a public or wildcard "
                  "one");
  }
  EXPECT_EQ(checkApiAddr("nonsense").error().message(), "serve: bad --api-addr \"nonsense\"");
}

TEST(AddressTest, SubscriberUrls) {
  auto parsed = parseSubscriberUrl("http://127.0.0.2:8080/hook?x=1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "127.0.0.2");
  EXPECT_EQ(parsed->port, "8080");
  EXPECT_EQ(parsed->target, "/hook?x=1");
  EXPECT_EQ(parseSubscriberUrl("http://[::1]:9/")->host, "::1");
  // Without a port the scheme supplies it, 443 for https; without a path the target is "/".
  EXPECT_EQ(parseSubscriberUrl("https://localhost")->port, "443");
  EXPECT_EQ(parseSubscriberUrl("http://localhost")->target, "/");
  // The scheme must be lower case. Spaces and control characters are refused because a CR LF in a
  // target could end the request line and begin a header.
  for (const char* refused :
       {"http://192.168.1.4/hook", "ftp://127.0.0.1/", "127.0.0.1:80", "http://evil.com/",
        "HTTP://127.0.0.1/", "http://127.0.0.1:x/", "http://127.0.0.1/a\r\nX-Injected: 1",
        "http://127.0.0.1/a b", "http://127.0.0.1/\tx", "http://127.0.0.1/\x7f",
        "http://127.0.0.1/\n"}) {
    EXPECT_FALSE(parseSubscriberUrl(refused)) << refused;
  }
  // A plus sign stays a plus, unlike in form decoding, and a cut-off escape fails.
  EXPECT_EQ(net::pathUnescape("a%2Fb+c"), "a/b+c");
  EXPECT_FALSE(net::pathUnescape("bad%4"));
}

}  // namespace
}  // namespace eqo::gateway
