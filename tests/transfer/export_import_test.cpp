/*
 * Drives the built binary through export and import between two simulated machines that share one
 * fake OAuth service but have separate homes and vault keys. Each test begins with a source
 * holding two logins, client settings and a contact cache, and a target without configuration.
 * Bundles travel as files or through standard streams, and the checks look at exit status, both
 * output streams and what the target holds afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "transfer_home.hpp"

namespace eqo::testing {
namespace {

constexpr const char* kPass = "correct horse battery";

class ExportImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.writeConfig(kTwoClients);
    source.login("google:work");
    source.login("ms:corp");
    source.dir().write("config/eqo/contacts.json",
                       R"({"updated": "2027-01-01T00:00:00Z", "contacts": [{"name": "Ada"}]})");
  }

  // Extra flags go after the file argument. The passphrase is passed in the environment, so no
  // terminal is needed.
  RunResult exportTo(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"export", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return source.eqo(args, "", {{"EQO_BUNDLE_PASSPHRASE", kPass}});
  }
  RunResult importFrom(TransferHome& home, const std::string& file,
                       const std::vector<std::string>& extra = {}, const std::string& input = "") {
    std::vector<std::string> args{"import", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return home.eqo(args, input, {{"EQO_BUNDLE_PASSPHRASE", kPass}});
  }

  // Must stay above the two homes: members are constructed in declaration order, and both homes
  // take it in their initializers.
  FakeOAuth fake;
  TransferHome source{fake, kKeyA};
  TransferHome target{fake, kKeyB};
};

TEST_F(ExportImportTest, LoginsMoveAndWorkOnTheOtherMachine) {
  std::string file = source.dir().file("out.bundle");
  RunResult exported = exportTo(file);
  ASSERT_EQ(exported.status, 0) << exported.err;
  // The summary goes to standard error, so standard output stays free for the bundle when the file
  // is -.
  EXPECT_EQ(exported.out, "");
  EXPECT_EQ(exported.err,
            "exported logins [google:work, ms:corp] + GitHub bindings + contacts -> " + file +
                " (encrypted)\n");
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(TempDir::readFile(file).substr(0, 11), "EQOBUNDLE1\n");

  RunResult imported = importFrom(target, file);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("  imported  google:work (user@example.com)\n"), std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("  imported  config github:me\n"), std::string::npos);
  EXPECT_NE(imported.out.find("  imported  contact cache\n"), std::string::npos);
  EXPECT_NE(imported.out.find("  note: not transferred by design: whatsapp links"),
            std::string::npos);
  EXPECT_TRUE(imported.out.starts_with("from ")) << imported.out;
  EXPECT_TRUE(imported.out.ends_with("next: eqo accounts --check\n"));

  std::string config = target.readConfigFile("config.yaml");
  EXPECT_NE(config.find("client_secret: gsecret"), std::string::npos) << config;
  EXPECT_NE(config.find("octocat"), std::string::npos);
  EXPECT_EQ(config.find("personal"), std::string::npos) << "whatsapp bindings never travel";
  EXPECT_EQ(nlohmann::json::parse(target.readConfigFile("contacts.json"))["contacts"][0]["name"],
            "Ada");

  // The tokens work there, under that machine's own vault key.
  RunResult checked = target.eqo({"accounts", "--check", "--json"});
  auto health = nlohmann::json::parse(checked.out)["health"];
  // Counting the matches is necessary because the loop would also pass if neither login were
  // listed.
  int oauthOk = 0;
  for (const auto& entry : health) {
    if (entry["handle"] == "google:work" || entry["handle"] == "ms:corp") {
      EXPECT_EQ(entry["health"], "ok") << entry.dump();
      ++oauthOk;
    }
  }
  EXPECT_EQ(oauthOk, 2) << checked.out;

  // Importing the same bundle again changes nothing and refuses nothing.
  RunResult again = importFrom(target, file, {"--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  auto report = nlohmann::json::parse(again.out);
  EXPECT_EQ(report["refused"], nlohmann::json::array());
  EXPECT_NE(std::find(report["unchanged"].begin(), report["unchanged"].end(), "config google:work"),
            report["unchanged"].end());
  // The first newline being the last character means the JSON is a single line.
  EXPECT_EQ(again.out.find('\n'), again.out.size() - 1) << "one compact line";
}

// The passphrase line and the bundle share one stream, so import has to take exactly one line and
// leave the remaining bytes untouched. The CRLF ending checks that the carriage return does not
// become part of the passphrase.
TEST_F(ExportImportTest, StandardStreamsAndPassphraseOnTheFirstLine) {
  RunResult exported = exportTo("-", {"--only", "google:work"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "") << "no summary for -";
  EXPECT_TRUE(exported.out.starts_with("EQOBUNDLE1\n"));

  RunResult imported =
      target.eqo({"import", "-", "--passphrase-stdin"}, std::string(kPass) + "\r\n" + exported.out);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("imported  google:work"), std::string::npos);
  EXPECT_EQ(imported.out.find("ms:corp"), std::string::npos);
  EXPECT_EQ(imported.out.find("github"), std::string::npos) << "--only leaves bindings behind";

  // With a file argument the passphrase is that file's first line.
  TransferHome third{fake, kKeyB};
  third.dir().write("with-pass", std::string(kPass) + "\n" + exported.out);
  imported = third.eqo({"import", third.dir().file("with-pass"), "--passphrase-stdin"});
  ASSERT_EQ(imported.status, 0) << imported.err;
}

TEST_F(ExportImportTest, RefusedItemsStillSaveTheRestAndExitOne) {
  std::string file = source.dir().file("out.bundle");
  ASSERT_EQ(exportTo(file).status, 0);

  fake.control({{"claims", {{"sub", "sub-2"}, {"email", "other@example.com"}}}});
  target.writeConfig(
      "google:\n    work:\n        client_id: gid\n        client_secret: gsecret\n");
  target.login("google:work");

  RunResult imported = importFrom(target, file);
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err, "1 item(s) refused\n");
  EXPECT_NE(imported.out.find("  REFUSED   google:work: here it is other@example.com, the bundle "
                              "has user@example.com (use --rebind to replace)\n"),
            std::string::npos)
      << imported.out;
  EXPECT_NE(target.readConfigFile("config.yaml").find("contoso.example"), std::string::npos)
      << "the merged configuration is saved";
  // The refused login must not keep the other one from being imported.
  RunResult listed = target.eqo({"accounts", "--json"});
  EXPECT_NE(listed.out.find("ms:corp"), std::string::npos);

  // With --json a refusal is reported in the output and the exit status is 0, whereas the plain
  // form exits with 1. The conflict is still there because the earlier import kept the local
  // account.
  RunResult json = importFrom(target, file, {"--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["refused"].size(), 1u);

  RunResult rebound = importFrom(target, file, {"--rebind"});
  EXPECT_EQ(rebound.status, 0) << rebound.err;
  listed = target.eqo({"accounts", "--json"});
  EXPECT_NE(listed.out.find("user@example.com"), std::string::npos);
}

// The target starts without a configuration directory and is used for every case, so the single
// check after the loop covers them all.
TEST_F(ExportImportTest, BadBundlesChangeNothing) {
  std::string good = exportTo("-").out;
  ASSERT_TRUE(good.starts_with("EQOBUNDLE1\n"));
  std::string tampered = good;
  // Changes one bit in the middle and keeps the length, so the magic and size checks pass and
  // authentication has to catch it.
  tampered[good.size() / 2] = static_cast<char>(tampered[good.size() / 2] ^ 0x20);
  struct Case {
    const char* name;
    std::string bytes;
    const char* passphrase;
    std::string message;
  } cases[] = {
      {"empty", "", kPass, "not an eqo bundle"},
      {"foreign", "{\"version\": 1}", kPass, "not an eqo bundle"},
      {"truncated", good.substr(0, 40), kPass, "bundle is truncated"},
      {"tampered", tampered, kPass, "wrong passphrase, or the bundle was modified"},
      {"wrong passphrase", good, "not the passphrase",
       "wrong passphrase, or the bundle was modified"},
  };
  for (const auto& c : cases) {
    target.dir().write("in.bundle", c.bytes);
    RunResult result = target.eqo({"import", target.dir().file("in.bundle")}, "",
                                  {{"EQO_BUNDLE_PASSPHRASE", c.passphrase}});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.message + "\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(target.configDir())) << "nothing was written";
}

TEST_F(ExportImportTest, CommandRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {"two arguments", {"export", "a", "b"}, {}, 1, "accepts 1 arg(s), received 2"},
      {"unknown only",
       {"export", "-", "--only", "google:nope"},
       {{"EQO_BUNDLE_PASSPHRASE", kPass}},
       1,
       "--only google:nope: no such login here"},
      {"no terminal",
       {"export", "-"},
       {},
       1,
       "no terminal to ask for a passphrase; set EQO_BUNDLE_PASSPHRASE"},
      {"missing file",
       {"import", "/nonexistent/bundle"},
       {{"EQO_BUNDLE_PASSPHRASE", kPass}},
       1,
       "open /nonexistent/bundle: no such file or directory"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    // The options hold the child's whole environment, so the home's variables are copied first and
    // the case's own are laid over them.
    options.env = source.env();
    for (const auto& [k, v] : c.env) options.env[k] = v;
    // setsid: no controlling terminal, whatever runs the tests.
    std::vector<std::string> argv{"setsid", "-w", EQO_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult result = runProgram(argv, options);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, c.err + "\n") << c.name;
  }

  // A short passphrase from the variable is accepted both ways.
  RunResult shortPass = source.eqo({"export", "-"}, "", {{"EQO_BUNDLE_PASSPHRASE", "abc"}});
  ASSERT_EQ(shortPass.status, 0) << shortPass.err;
  RunResult opened = target.eqo({"import", "-"}, shortPass.out, {{"EQO_BUNDLE_PASSPHRASE", "abc"}});
  EXPECT_EQ(opened.status, 0) << opened.err;

  // A home in which no configuration was written: export stops with a hint to run setup, even
  // though a passphrase is available.
  TransferHome bare{fake, kKeyA};
  RunResult unconfigured = bare.eqo({"export", "-"}, "", {{"EQO_BUNDLE_PASSPHRASE", kPass}});
  EXPECT_EQ(unconfigured.status, 1);
  EXPECT_EQ(unconfigured.err, "config: config: not configured (run `eqo setup`)\n");
}

}  // namespace
}  // namespace eqo::testing
