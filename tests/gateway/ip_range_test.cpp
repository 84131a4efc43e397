/*
 * Checks how IP ranges are parsed and which addresses a fetch policy lets through. Ranges are
 * tested alone first, then as the exceptions handed to a policy. The samples sit mostly at the
 * edges of reserved blocks, where a wrong prefix length would show.
 */
#include "gateway/ip_range.hpp"

#include <gtest/gtest.h>

namespace eqo::gateway {
namespace {

TEST(IpRangeTest, ParsesRangesAndRefusesNonsense) {
  auto range = parseIpRange("172.16.9.9/12");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->base.text(), "172.16.0.0");
  EXPECT_TRUE(range->contains(*parseIp("172.31.255.255")));
  EXPECT_FALSE(range->contains(*parseIp("172.32.0.0")));
  // An address without a prefix is a range that contains itself.
  EXPECT_TRUE(parseIpRange("fe80::1")->contains(*parseIp("fe80::1")));
  for (const char* bad :
       {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "host/8", "10.0.0.0/-1"}) {
    // A prefix may not exceed the address width, 32 or 128 bits, and must be digits to the end.
    auto parsed = parseIpRange(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), std::string("bad range \"") + bad + "\"");
  }
}

TEST(IpRangeTest, FetchesReachOnlyPublicAddressesUnlessOpened) {
  FetchPolicy closed;
  for (const char* refused : {"127.0.0.1",
                              "127.9.9.9",
                              "169.254.169.254",
                              "10.1.2.3",
                              "172.16.0.1",
                              "172.31.0.1",
                              "192.168.1.1",
                              "100.64.0.1",
                              "100.127.255.255",
                              "0.0.0.0",
                              "224.0.0.1",
                              "239.1.1.1",
                              "::",
                              "::1",
                              "fe80::1",
                              "febf::1",
                              "fc00::1",
                              "fd12::1",
                              "ff02::1",
                              "::ffff:127.0.0.1",
                              "::ffff:10.0.0.1"}) {
    auto checked = closed.check(*parseIp(refused));
    EXPECT_FALSE(checked) << refused;
  }
  for (const char* allowed : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "192.169.0.1", "2001:db8::1",
                              "fec0::1", "::ffff:8.8.8.8"}) {
    EXPECT_TRUE(closed.check(*parseIp(allowed))) << allowed;
  }
  FetchPolicy opened({*parseIpRange("127.0.0.0/8"), *parseIpRange("fd00::/8")});
  EXPECT_TRUE(opened.check(*parseIp("127.0.0.1")));
  EXPECT_TRUE(opened.check(*parseIp("fd12::1")));
  EXPECT_FALSE(opened.check(*parseIp("10.0.0.1")));
}

}  // namespace
}  // namespace eqo::gateway
