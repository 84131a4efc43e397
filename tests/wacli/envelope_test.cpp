// Reading wacli's --json envelope: the one decoder, the rule for runs made
// as an identity, and the rule of a direct call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wacli/envelope.hpp"
#include "wacli/json_call.hpp"

namespace eqo::wacli {
namespace {

proc::Completed finished(std::string out, std::optional<Error> error, std::string err = "") {
  return {.out = std::move(out),
          .err = std::move(err),
          .exitCode = error ? 1 : 0,
          .error = std::move(error)};
}

TEST(ReadAnswer, DataErrorOrNeither) {
  Answer data = readAnswer(R"({"success":true,"data":{"b":1,"a":[2]},"error":""})");
  ASSERT_TRUE(data.data);
  EXPECT_EQ(data.data->dump(), R"({"b":1,"a":[2]})");
  EXPECT_FALSE(data.error);

  Answer empty = readAnswer(R"({"success":true})");
  ASSERT_TRUE(empty.data);
  EXPECT_TRUE(empty.data->is_null());

  Answer refused = readAnswer(R"({"success":false,"error":"no such chat"})");
  EXPECT_FALSE(refused.data);
  EXPECT_EQ(refused.error, "no such chat");

  for (const char* text :
       {"", "not json", "[1]", R"({"success":false})", R"({"success":"yes","data":{}})",
        R"({"success":false,"error":""})", R"({"success":false,"error":7})"}) {
    Answer neither = readAnswer(text);
    EXPECT_FALSE(neither.data) << text;
    EXPECT_FALSE(neither.error) << text;
  }
}

TEST(DecodeEnvelope, DataErrorsAndUnreadableOutput) {
  auto data = decodeEnvelope(finished(R"({"success":true,"data":{"b":1,"a":[2]},"error":""})", {}));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->dump(), R"({"b":1,"a":[2]})");

  struct Case {
    proc::Completed run;
    std::string message;
    bool unreadable;
  };
  const std::vector<Case> cases{
      {finished(R"({"success":false,"error":"no such chat"})", Error("exit status 1")),
       "no such chat", false},
      {finished(R"({"success":false,"error":""})", Error("exit status 1 boom")),
       "exit status 1 boom", false},
      {finished("not json", Error("exit status 2")), "exit status 2", false},
      {finished(R"({"success":false})", std::nullopt), "unreadable output", true},
      {finished("", std::nullopt), "unreadable output", true},
  };
  for (const auto& c : cases) {
    auto decoded = decodeEnvelope(c.run);
    ASSERT_FALSE(decoded) << c.message;
    EXPECT_EQ(decoded.error().message(), c.message);
    EXPECT_EQ(decoded.error().is(kErrUnreadable), c.unreadable) << c.message;
  }
}

TEST(ReadCallAnswer, NamesWacliForTheRunsOwnFailures) {
  auto data = readCallAnswer(finished(R"({"success":true,"data":[1]})", Error("exit status 1")));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->dump(), "[1]");

  struct Case {
    proc::Completed run;
    std::string message;
  };
  const std::vector<Case> cases{
      {finished(R"({"success":false,"error":"not a group"})", Error("exit status 1")),
       "not a group"},
      {finished("garbage", Error("exit status 2"), "  store locked\n"),
       "wacli: store locked\n exit status 2"},
      {finished("", Error("exit status 3")), "wacli: exit status 3"},
      {finished("garbage", std::nullopt), "wacli: unreadable output"},
  };
  for (const auto& c : cases) {
    auto decoded = readCallAnswer(c.run);
    ASSERT_FALSE(decoded) << c.message;
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

}  // namespace
}  // namespace eqo::wacli
