// wacli's doctor and message-list answers read as typed records.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/rfc3339.hpp"
#include "wacli/chat.hpp"
#include "wacli/doctor.hpp"
#include "wacli/envelope.hpp"
#include "wacli/message.hpp"
#include "wacli/message_summary.hpp"

namespace eqo::wacli {
namespace {

TEST(ReadData, TheDataObjectWhateverSuccessSays) {
  EXPECT_EQ(readData(R"({"data":{"a":1}})")->dump(), R"({"a":1})");
  EXPECT_EQ(readData(R"({"success":false,"data":{"a":1}})")->dump(), R"({"a":1})");
  EXPECT_EQ(readData(R"({"success":true})")->dump(), "{}");
  EXPECT_EQ(readData(R"({"data":null})")->dump(), "{}");
  for (const char* text : {"", "garbage", "[]", R"({"data":[1]})", R"({"data":"x"})"}) {
    EXPECT_FALSE(readData(text)) << text;
  }
}

TEST(DecodeDoctor, SessionAndStoreTimes) {
  auto doctor = decodeDoctor(
      R"({"success":true,"data":{"authenticated":true,"linked_jid":"49@s.whatsapp.net",)"
      R"("store":{"messages":12,"last_sync_at":"2026-03-01T10:00:00Z",)"
      R"("last_activity_at":"0001-01-01T00:00:00Z"}}})");
  ASSERT_TRUE(doctor);
  EXPECT_TRUE(doctor->authenticated);
  EXPECT_EQ(doctor->lastSync, parseRFC3339("2026-03-01T10:00:00Z").value());
  EXPECT_FALSE(doctor->lastActivity);

  auto bare = decodeDoctor(R"({"data":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->authenticated);
  EXPECT_FALSE(bare->lastSync);
}

TEST(DecodeDoctor, AnyMessageCountButNoWrongTypes) {
  // The store's message count is shown nowhere: an outlandish one is no reason to fail.
  for (const char* count : {"1e300", "-1e300", "18446744073709551616", "3.5"}) {
    std::string text = std::string(R"({"data":{"store":{"messages":)") + count + "}}}";
    EXPECT_TRUE(decodeDoctor(text)) << count;
  }
  for (const char* text : {
           "garbage",
           R"({"data":{"authenticated":"yes"}})",
           R"({"data":{"linked_jid":7}})",
           R"({"data":{"store":[]}})",
           R"({"data":{"store":{"messages":"many"}}})",
           R"({"data":{"store":{"last_sync_at":"yesterday"}}})",
       }) {
    EXPECT_FALSE(decodeDoctor(text)) << text;
  }
}

TEST(DecodeStoreLock, HeldOnlyWhenSaidPlainly) {
  struct Case {
    const char* text;
    bool held;
    int pid;
  };
  const std::vector<Case> cases{
      {R"({"success":true,"data":{"lock_held":true,"lock_owner_pid":4242}})", true, 4242},
      {R"({"data":{"lock_held":true}})", true, 0},
      {R"({"data":{"lock_held":true,"lock_owner_pid":"4242"}})", true, 0},
      {R"({"data":{"lock_held":false,"lock_owner_pid":4242}})", false, 0},
      {R"({"data":{"lock_held":"yes"}})", false, 0},
      {R"({"data":[]})", false, 0},
      {"garbage", false, 0},
  };
  for (const auto& c : cases) {
    StoreLock lock = decodeStoreLock(c.text);
    EXPECT_EQ(lock.held, c.held) << c.text;
    EXPECT_EQ(lock.ownerPid, c.pid) << c.text;
  }
}

TEST(DecodeMessageSummary, CountsEmptyMessagesAndTheNewestIncoming) {
  auto summary =
      decodeMessageSummary(R"({"data":{"messages":[)"
                           R"({"Text":"hi","Timestamp":"2026-03-01T09:00:00Z"},)"
                           R"j({"DisplayText":"(message)","Timestamp":"2026-03-01T11:00:00Z"},)j"
                           R"({"Text":"mine","FromMe":true,"Timestamp":"2026-03-01T12:00:00Z"},)"
                           R"({"MediaType":"image"})"
                           R"(]}})");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->total, 4);
  EXPECT_EQ(summary->empty, 1);
  EXPECT_EQ(summary->newestIncoming, parseRFC3339("2026-03-01T11:00:00Z").value());

  auto none = decodeMessageSummary(R"({"data":{}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total, 0);
  EXPECT_FALSE(none->newestIncoming);

  for (const char* text :
       {"", R"({"data":{"messages":{}}})", R"({"data":{"messages":[{"Text":1}]}})",
        R"({"data":{"messages":[{"Timestamp":"soon"}]}})"}) {
    EXPECT_FALSE(decodeMessageSummary(text)) << text;
  }
}

TEST(ReadChat, OddMembersReadAsEmpty) {
  Chat group = readChat(Json::parse(R"({"jid":"1@g.us","name":"Team","kind":"group"})"));
  EXPECT_EQ(group.jid, "1@g.us");
  EXPECT_EQ(group.name, "Team");
  EXPECT_TRUE(group.group);
  Chat odd = readChat(Json::parse(R"({"jid":7,"kind":"dm"})"));
  EXPECT_EQ(odd.jid, "");
  EXPECT_EQ(odd.name, "");
  EXPECT_FALSE(odd.group);
}

TEST(ReadMessageRef, IdAndTime) {
  auto ref = readMessageRef(Json::parse(R"({"MsgID":"M1","Timestamp":"2025-03-01T09:15:00Z"})"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->id, "M1");
  EXPECT_EQ(ref->at, parseRFC3339("2025-03-01T09:15:00Z").value());
  for (const char* zero : {R"({"MsgID":"M2"})", R"({"MsgID":"M2","Timestamp":null})",
                           R"({"MsgID":"M2","Timestamp":"0001-01-01T00:00:00Z"})"}) {
    auto none = readMessageRef(Json::parse(zero));
    ASSERT_TRUE(none) << zero;
    EXPECT_TRUE(isZeroTime(none->at)) << zero;
  }
  for (const char* bad : {"[]", R"({"MsgID":1})", R"({"MsgID":"M3","Timestamp":"noon"})"}) {
    EXPECT_FALSE(readMessageRef(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace eqo::wacli
