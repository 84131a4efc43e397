/*
 * Runs the eqo binary on a pseudo-terminal to check its passphrase prompt: echo is off while
 * typing, and back on after success, Ctrl-C or refusal. Each test waits for a prompt before
 * typing, so the input arrives once the program is ready for it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pty_process.hpp"
#include "transfer_home.hpp"

namespace eqo::testing {
namespace {

// eqo with a pseudo-terminal as its controlling terminal and its standard
// streams, the way a person at a terminal runs it.
class TerminalRun : public PtyProcess {
 public:
  TerminalRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : PtyProcess(withBinary(args), env) {}

  // A failed ASSERT returns only from this helper, so the test is marked failed but its body
  // carries on.
  void type(const std::string& text) { ASSERT_TRUE(PtyProcess::type(text)); }

 private:
  // Static because it runs before the base class is constructed.
  static std::vector<std::string> withBinary(const std::vector<std::string>& args) {
    std::vector<std::string> words{EQO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
};

class TerminalPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.writeConfig(kTwoClients);
    home.login("google:work");
  }
  // Must stay above `home`, whose constructor reads the fake's endpoints.
  FakeOAuth fake;
  TransferHome home{fake, kKeyA};
};

TEST_F(TerminalPromptTest, TypedPassphraseIsNotShownAndEchoComesBack) {
  std::string file = home.dir().file("typed.bundle");
  TerminalRun run({"export", file}, home.env());
  ASSERT_TRUE(run.waitFor("Bundle passphrase: ")) << run.shown();
  EXPECT_FALSE(run.echoOn());
  run.type("typed secret 1\n");
  ASSERT_TRUE(run.waitFor("Repeat passphrase: ")) << run.shown();
  run.type("typed secret 1\n");
  ASSERT_TRUE(run.waitFor("(encrypted)")) << run.shown();
  EXPECT_EQ(run.exitStatus(), 0);
  EXPECT_TRUE(run.echoOn());
  EXPECT_EQ(run.shown().find("typed secret"), std::string::npos) << run.shown();

  // Opening the bundle with the same text from the variable proves that the typed bytes were the
  // ones used.
  RunResult opened =
      home.eqo({"import", file, "--json"}, "", {{"EQO_BUNDLE_PASSPHRASE", "typed secret 1"}});
  EXPECT_EQ(opened.status, 0) << opened.err;
}

TEST_F(TerminalPromptTest, CtrlCAtThePromptRestoresEcho) {
  TerminalRun run({"export", home.dir().file("never.bundle")}, home.env());
  ASSERT_TRUE(run.waitFor("Bundle passphrase: ")) << run.shown();
  ASSERT_FALSE(run.echoOn());
  // Byte 0x03 is what Ctrl-C sends. Terminal settings outlive the process, so echo has to be
  // restored before it exits.
  run.type("\x03");
  EXPECT_NE(run.exitStatus(), 0);
  EXPECT_TRUE(run.echoOn());
  EXPECT_FALSE(std::filesystem::exists(home.dir().file("never.bundle")));
}

TEST_F(TerminalPromptTest, SevenTypedBytesAreRefused) {
  // One line with nothing after it is enough, since the passphrase is refused for its length
  // first.
  home.dir().write("some.bundle", "EQOBUNDLE1\n");
  TerminalRun run({"import", home.dir().file("some.bundle")}, home.env());
  ASSERT_TRUE(run.waitFor("Bundle passphrase: ")) << run.shown();
  run.type("1234567\n");
  ASSERT_TRUE(run.waitFor("passphrase must be at least 8 characters")) << run.shown();
  EXPECT_EQ(run.exitStatus(), 1);
  EXPECT_TRUE(run.echoOn());
}

}  // namespace
}  // namespace eqo::testing
