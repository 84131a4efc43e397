// `eqo features` on the built binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/oauth_home.hpp"

namespace eqo::cli {
namespace {

using nlohmann::json;
using testing::OAuthHome;
using testing::RunResult;

class FeaturesTest : public ::testing::Test {
 protected:
  // Throws if standard output is not JSON. An alias that is not listed gives a JSON null, and
  // indexing that yields null again, so a missing row fails the comparison instead of ending the
  // test with an exception.
  json row(const RunResult& result, const std::string& alias) {
    for (const auto& entry : json::parse(result.out)) {
      if (entry["alias"] == alias) return entry;
    }
    return nullptr;
  }
  OAuthHome home;
};

TEST_F(FeaturesTest, DisableEnableAndResetChangeTheFileAndTheListing) {
  // The login below is granted just these two scopes, which is why both gmail.send and profile
  // come out as granted.
  home.fake().control({{"granted_scope", "openid https://www.googleapis.com/auth/gmail.send"}});
  home.login("google:work", {"--scope", "gmail.send"});

  RunResult disabled = home.eqo({"features", "google:work", "--disable", "gmail.send", "--json"});
  ASSERT_EQ(disabled.status, 0) << disabled.err;
  // Equality covers the whole row: a granted but disabled alias must be unavailable, and a fifth
  // key would fail the test too.
  EXPECT_EQ(
      row(disabled, "gmail.send"),
      (json{{"alias", "gmail.send"}, {"granted", true}, {"disabled", true}, {"available", false}}));
  EXPECT_EQ(row(disabled, "profile")["granted"], true);  // openid counts for profile
  EXPECT_EQ(home.dir().read("config/eqo/features.yaml"),
            "disabled:\n    google:work:\n        - gmail.send\n");

  RunResult both = home.eqo({"features", "google:work", "--disable", "drive", "--enable", "drive"});
  EXPECT_EQ(both.status, 0);
  EXPECT_NE(both.out.find("ALIAS"), std::string::npos);
  // --reset wins over the --disable beside it: drive is not saved, and the gmail.send entry from
  // the first run goes as well.
  RunResult reset = home.eqo({"features", "google:work", "--reset", "--disable", "drive"});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(home.dir().read("config/eqo/features.yaml"), "{}\n");
}

TEST_F(FeaturesTest, UnknownAliasSavesNothingAndMissingLoginOnlyWarns) {
  // Aliases are matched with case: the listing below knows this one as Mail.Read.
  RunResult wrongCase = home.eqo({"features", "ms:corp", "--disable", "mail.read"});
  EXPECT_EQ(wrongCase.status, 1);
  EXPECT_EQ(wrongCase.err, "unknown alias \"mail.read\" for provider \"ms\". Run: eqo scopes ms\n");
  EXPECT_EQ(home.dir().read("config/eqo/features.yaml"), "");

  RunResult listing = home.eqo({"features", "ms:corp"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(
      listing.err,
      "no stored token for ms:corp; `granted` columns will be false. Run: eqo login ms:corp\n");
  EXPECT_NE(listing.out.find("Mail.Read                         false    false     false\n"),
            std::string::npos)
      << listing.out;
  EXPECT_EQ(home.eqo({"features", "whatsapp:biz"}).status, 1);
}

}  // namespace
}  // namespace eqo::cli
