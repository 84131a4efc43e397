/*
 * Checks that a member lookup ignoring case still prefers the exact key and gives null for a
 * missing key or a value that is not an object.
 */
#include "util/json_member.hpp"

#include <gtest/gtest.h>

#include "util/json_output.hpp"

namespace eqo {
namespace {

TEST(JsonMember, IgnoringCaseFindsAnyCaseAndPrefersTheExactKey) {
  Json object = Json::parse(R"({"Store_Dir": "/a", "store_dir": "/b", "DATA": 1})");
  ASSERT_NE(memberIgnoringCase(object, "store_dir"), nullptr);
  // Store_Dir matches too and stands first in the text, yet the exact spelling wins.
  EXPECT_EQ(*memberIgnoringCase(object, "store_dir"), "/b");
  EXPECT_EQ(*memberIgnoringCase(object, "Store_Dir"), "/a");
  EXPECT_EQ(*memberIgnoringCase(object, "data"), 1);
  EXPECT_EQ(memberIgnoringCase(object, "missing"), nullptr);
  EXPECT_EQ(memberIgnoringCase(Json::array({1}), "data"), nullptr);
  nlohmann::json plain = nlohmann::json::parse(R"({"Health": true})");
  EXPECT_EQ(*memberIgnoringCase(plain, "health"), true);
}

}  // namespace
}  // namespace eqo
