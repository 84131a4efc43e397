// `eqo features` keeps a features file readable whatever handles it holds.
#include <gtest/gtest.h>

#include "features/features.hpp"
#include "support/oauth_home.hpp"

namespace eqo::cli {
namespace {

using testing::OAuthHome;
using testing::RunResult;

TEST(FeaturesOddHandlesTest, LongAndSeparatorHandlesStayReadableAfterDisable) {
  OAuthHome home;
  // The prefix adds 7 characters to the 1100, so the key has 1107, past the 1024 that YAML allows
  // for a plain `key:` on one line. Hence the `? ` form in the file below.
  std::string longHandle = "google:" + std::string(1100, 'h');
  home.dir().write("config/eqo/features.yaml",
                   "disabled:\n    ? " + longHandle + "\n    :\n        - drive\n" +
                       "    \"google:a\\u2028b\":\n        - gmail.send\n");
  // Two runs rewrite the file twice, so the second has to read back the odd keys as the first one
  // wrote them.
  for (const char* alias : {"gmail.send", "drive"}) {
    RunResult disabled = home.eqo({"features", "google:work", "--disable", alias});
    ASSERT_EQ(disabled.status, 0) << disabled.err;
  }
  RunResult listing = home.eqo({"features", "google:work", "--json"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  auto state = features::load(home.dir().path() + "/config/eqo/features.yaml");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->disabledFor(longHandle), std::vector<std::string>{"drive"});
  EXPECT_EQ(state->disabledFor("google:a\u2028b"), std::vector<std::string>{"gmail.send"});
  // The aliases come back as drive, gmail.send although they were disabled the other way round.
  EXPECT_EQ(state->disabledFor("google:work"), (std::vector<std::string>{"drive", "gmail.send"}));
}

}  // namespace
}  // namespace eqo::cli
