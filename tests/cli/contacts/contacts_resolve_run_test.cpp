// `contacts resolve` in process, on a cache written into a temporary
// configuration directory.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/contacts/contacts_command.hpp"
#include "cli/core/command_error.hpp"
#include "contacts/cache.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace eqo::cli {
namespace {

// Resolving needs no account: any use of one fails the test.
class UnusedAccounts final : public contacts::Accounts {
 public:
  // Both listing methods go through unused(), which records the failure and supplies an empty
  // list.
  std::vector<std::string> identityHandles(std::string_view) const override { return unused(); }
  std::vector<std::string> oauthHandles(const ContextPtr&, std::string_view) override {
    return unused();
  }
  proc::Completed runAs(const ContextPtr&, const std::string&,
                        const std::vector<std::string>&) override {
    // ADD_FAILURE marks the test as failed but does not leave the function, so a result is still
    // needed; an error keeps the caller from taking it for a success.
    ADD_FAILURE() << "an account was run";
    return {.error = Error("unused")};
  }
  Result<> call(const ContextPtr&, const std::string&, const contacts::ApiRequest&,
                std::string&) override {
    ADD_FAILURE() << "an account was called";
    return failf("unused");
  }
  Result<std::string> githubLogin(const std::string&) const override {
    ADD_FAILURE() << "a GitHub login was asked for";
    return failf("unused");
  }

 private:
  static std::vector<std::string> unused() {
    ADD_FAILURE() << "accounts were listed";
    return {};
  }
};

struct ContactsResolveRun : ::testing::Test {
  // Builds the dependencies anew on each call, so a test can replace env between two calls. Output
  // gathers in streams, which both calls share.
  Result<> resolve(const std::vector<std::string>& words, bool json = false) {
    return testing::runCommand(runContactsResolve, ContactsDeps{env, clock, streams.io, accounts},
                               ContactsOptions{.json = json}, words);
  }
  // Twelve people named Anna, each with one address, saved as the cache.
  void saveTwelveAnnas() {
    contacts::Cache cache;
    for (int i = 1; i <= 12; ++i) {
      // The two-digit numbers make text order equal to number order: without the padding "Anna 10"
      // would sort before "Anna 2", and the first ten would be other people.
      cache.add({.name = fmt::format("Anna {:02}", i),
                 .email = fmt::format("anna{:02}@example.com", i),
                 .source = "google:work"});
    }
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
    // function returning void.
    ASSERT_TRUE(cache.save(*contacts::cachePath(env), clock.now()));
  }

  testing::TempDir home;
  // Reads home while being initialized, so home has to stay declared above it.
  Environment env{{{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}}};
  SystemClock clock;
  std::shared_ptr<contacts::Accounts> accounts = std::make_shared<UnusedAccounts>();
  testing::CommandStreams streams;
};

TEST_F(ContactsResolveRun, ShowsTheFirstTenMatchesAsATableOrAsJson) {
  saveTwelveAnnas();
  ASSERT_TRUE(resolve({"anna"}));
  // Columns are as wide as their longest cell plus two spaces: "Anna 01" has 7 characters, so NAME
  // is padded to 9. A dash stands for a missing value.
  std::string table = "NAME     WHATSAPP  EMAIL               TEAMS\n";
  for (int i = 1; i <= 10; ++i) {
    table += fmt::format("Anna {:02}  -         anna{:02}@example.com  -\n", i, i);
  }
  EXPECT_EQ(streams.out.str(), table);

  // Drops the table, or the JSON parsed next would start with it.
  streams.out.str("");
  ASSERT_TRUE(resolve({"anna"}, /*json=*/true));
  auto matches = nlohmann::json::parse(streams.out.str());
  ASSERT_EQ(matches.size(), 10u);
  EXPECT_EQ(matches[9]["name"], "Anna 10");
  EXPECT_EQ(matches[9]["emails"], nlohmann::json::array({"anna10@example.com"}));
  EXPECT_EQ(streams.err.str(), "");
}

// The same miss is a success for JSON, which prints null, and a failure with status 1 for the
// table, which prints nothing to standard output.
TEST_F(ContactsResolveRun, NoMatchIsNullAsJsonAndAnErrorAsATable) {
  saveTwelveAnnas();
  ASSERT_TRUE(resolve({"nobody", "at", "all"}, /*json=*/true));
  EXPECT_EQ(streams.out.str(), "null\n");

  streams.out.str("");
  auto none = resolve({"nobody", "at", "all"});
  ASSERT_FALSE(none);
  EXPECT_EQ(exitStatus(none.error()), 1);
  EXPECT_EQ(none.error().message(), "no contact matches \"nobody at all\"");
  EXPECT_EQ(streams.out.str(), "");
}

TEST_F(ContactsResolveRun, RefusesWithoutACacheOrAHome) {
  // No cache was saved here. Unlike a search without a match, this is an error even with JSON
  // output.
  auto empty = resolve({"anna"}, /*json=*/true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(exitStatus(empty.error()), 1);
  EXPECT_EQ(empty.error().message(), "contact cache is empty. Run: eqo contacts refresh");

  // An environment without HOME and XDG_CONFIG_HOME gives no place to look for the cache, so
  // another error comes first.
  env = Environment{};
  auto homeless = resolve({"anna"});
  ASSERT_FALSE(homeless);
  EXPECT_EQ(exitStatus(homeless.error()), 1);
  EXPECT_EQ(homeless.error().message(), "eqo contacts: $HOME is not defined");
  // The stream was not cleared in between, so this covers both calls.
  EXPECT_EQ(streams.out.str(), "");
}

}  // namespace
}  // namespace eqo::cli
