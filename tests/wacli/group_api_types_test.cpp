// The group API's wire types: what the gateway writes, its client reads.
#include "wacli/group_api_types.hpp"

#include <gtest/gtest.h>

namespace eqo::wacli {
namespace {

TEST(GroupList, WhatTheGatewayWritesTheClientReads) {
  std::vector<Group> groups{{"120363001@g.us", "Team"}, {"", ""}};
  Json answer = groupListAnswer(groups, "whatsapp:biz");
  EXPECT_EQ(answer.dump(),
            R"({"groups":[{"jid":"120363001@g.us","name":"Team"},{"jid":"","name":""}],)"
            R"("handle":"whatsapp:biz"})");
  auto read = readGroupListAnswer(answer.dump());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].jid, "120363001@g.us");
  EXPECT_EQ((*read)[0].name, "Team");
}

TEST(GroupList, WacliRecordsAndOddAnswers) {
  auto wacli = readGroups(Json::parse(R"([{"JID":"1@g.us","Name":"A"},null,{"jid":"2@g.us"}])"));
  ASSERT_TRUE(wacli);
  ASSERT_EQ(wacli->size(), 3u);
  EXPECT_EQ((*wacli)[0].name, "A");
  EXPECT_EQ((*wacli)[1].jid, "");
  EXPECT_EQ((*wacli)[2].jid, "2@g.us");
  EXPECT_EQ(readGroups(Json(nullptr))->size(), 0u);

  EXPECT_EQ(readGroupListAnswer(R"({"handle":"whatsapp:biz"})")->size(), 0u);
  EXPECT_EQ(readGroupListAnswer(R"({"groups":null})")->size(), 0u);
  for (const char* body : {"", "[]", R"({"groups":{}})", R"({"groups":[1]})",
                           R"({"groups":[{"jid":7}]})", R"({"groups":[{"name":[]}]})"}) {
    EXPECT_FALSE(readGroupListAnswer(body)) << body;
  }
}

TEST(SendBody, RoundTripAndRefusal) {
  SendBody sent{.text = "hi", .url = "https://example.com/a.pdf", .filename = "a.pdf"};
  Json body = toJson(sent);
  EXPECT_EQ(body.dump(), R"({"filename":"a.pdf","text":"hi","url":"https://example.com/a.pdf"})");
  auto read = readSendBody(body);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "hi");
  EXPECT_EQ(read->url, "https://example.com/a.pdf");
  EXPECT_EQ(read->filename, "a.pdf");

  auto folded = readSendBody(Json::parse(R"({"TEXT":"hey","url":null})"));
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->text, "hey");
  EXPECT_EQ(folded->url, "");
  EXPECT_FALSE(readSendBody(Json::parse(R"({"text":1})")));
  EXPECT_FALSE(readSendBody(Json::parse(R"({"filename":{}})")));
}

TEST(JobAnswer, IdAndStateOrEmpty) {
  JobAnswer queued = readJobAnswer(R"({"job_id":"j1","handle":"whatsapp:biz","state":"queued"})");
  EXPECT_EQ(queued.id, "j1");
  EXPECT_EQ(queued.state, "queued");
  JobAnswer folded = readJobAnswer(R"({"Job_ID":"j2","STATE":"done"})");
  EXPECT_EQ(folded.id, "j2");
  EXPECT_EQ(folded.state, "done");
  for (const char* body : {"", "bad gateway", "[]", R"({"job_id":7,"state":null})", "{}"}) {
    JobAnswer none = readJobAnswer(body);
    EXPECT_EQ(none.id, "") << body;
    EXPECT_EQ(none.state, "") << body;
  }
}

}  // namespace
}  // namespace eqo::wacli
