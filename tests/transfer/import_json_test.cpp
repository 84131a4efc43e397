// `import --json` prints its report as every printed JSON is: HTML-safe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer_home.hpp"

namespace eqo::testing {
namespace {

TEST(ImportJsonTest, ReportEscapesAngleBracketsAndAmpersands) {
  FakeOAuth fake;
  TransferHome source{fake, kKeyA};
  TransferHome target{fake, kKeyB};
  source.writeConfig("github:\n    me:\n        login: octo&cat\n");
  // Export and import take the passphrase from the environment, so both runs need the same map.
  std::map<std::string, std::string> pass{{"EQO_BUNDLE_PASSPHRASE", "correct horse battery"}};
  std::string file = source.dir().file("out.bundle");
  RunResult exported = source.eqo({"export", file}, "", pass);
  ASSERT_EQ(exported.status, 0) << exported.err;

  RunResult imported = target.eqo({"import", file, "--json"}, "", pass);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out.find_first_of("<>&"), std::string::npos) << imported.out;
  // The report's note contains "whatsapp:<label>", which gives the escaping something to act on.
  EXPECT_NE(imported.out.find("whatsapp:\\u003clabel\\u003e"), std::string::npos) << imported.out;
  // The first newline must also be the last character.
  EXPECT_EQ(imported.out.find('\n'), imported.out.size() - 1) << "one compact line";
  auto report = nlohmann::json::parse(imported.out);
  // Parsing turns the escapes back into angle brackets, so a reader of the JSON gets the original
  // text.
  EXPECT_NE(report["notes"][0].get<std::string>().find("whatsapp:<label>"), std::string::npos);
}

}  // namespace
}  // namespace eqo::testing
