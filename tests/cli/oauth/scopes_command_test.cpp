/*
 * Runs the built binary's scopes command with an empty home and checks its JSON form, its text
 * table and its errors. The tests share two helpers: one starts the program, the other picks an
 * entry by alias from the parsed list. Since no configuration exists, the scope lists must be
 * available without any setup.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

// The binary with an empty home: no configuration file at all.
testing::RunResult runScopes(const std::vector<std::string>& args) {
  testing::TempDir home;
  return testing::runEqo(args, {.env = {{"HOME", home.path()}}});
}

// An unknown alias gives a JSON null. Reading its "default" as a bool then throws, so a missing
// entry fails the test instead of passing for false.
nlohmann::json entry(const nlohmann::json& list, const std::string& alias) {
  for (const auto& item : list) {
    if (item["alias"] == alias) return item;
  }
  return nullptr;
}

TEST(ScopesCommand, GoogleJsonMarksDefaults) {
  auto run = runScopes({"scopes", "google", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto list = nlohmann::json::parse(run.out);
  // The size has to hold before the first element is read.
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list[0]["alias"], "calendar");  // ascending order
  for (const char* alias : {"gmail.modify", "calendar", "drive", "tasks", "profile"}) {
    EXPECT_TRUE(entry(list, alias)["default"].get<bool>()) << alias;
  }
  for (const char* alias : {"gmail.readonly", "keep"}) {
    EXPECT_FALSE(entry(list, alias)["default"].get<bool>()) << alias;
  }
  EXPECT_EQ(entry(list, "profile")["scopes"],
            nlohmann::json::array({"openid", "email", "profile"}));
  EXPECT_EQ(entry(list, "drive")["scopes"],
            nlohmann::json::array({"https://www.googleapis.com/auth/drive"}));
  // Parsing hides the layout, so the indentation and the position of the alias key are checked on
  // the raw text.
  EXPECT_TRUE(run.out.starts_with("[\n  {\n    \"alias\": \"calendar\","));
}

TEST(ScopesCommand, MicrosoftTextTable) {
  auto run = runScopes({"scopes", "ms"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Calendars.Read                    Calendars.Read\n")) << run.out;
  EXPECT_NE(run.out.find("\noffline_access                    offline_access\n"),
            std::string::npos);
  // The table has no heading, so each newline is one scope.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 34);

  auto json = nlohmann::json::parse(runScopes({"scopes", "ms", "--json"}).out);
  EXPECT_TRUE(entry(json, "Mail.ReadWrite")["default"].get<bool>());
  EXPECT_FALSE(entry(json, "Mail.Read")["default"].get<bool>());
}

TEST(ScopesCommand, UnknownProviderFails) {
  auto run = runScopes({"scopes", "whatsapp"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "unknown provider \"whatsapp\". Known providers: [google ms]\n");
  EXPECT_EQ(run.out, "");
  // The long name is not accepted here, only ms.
  EXPECT_EQ(runScopes({"scopes", "microsoft"}).status, 1);
  auto none = runScopes({"scopes"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "accepts 1 arg(s), received 0\n");
}

}  // namespace
}  // namespace eqo::cli
