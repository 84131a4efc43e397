/*
 * Covers the text, processes and secrets involved in a transfer: quoting, single steps, piped
 * steps, relays, the remote export text, the health parser and passphrase input. Tests that run
 * steps start real `sh` processes on this machine and judge them by output, error text and files
 * left in a temporary directory. A default `Side{}` stands for this machine, while a `Side` with a
 * host is only turned into an ssh command and compared, never run. Passphrase prompts go through a
 * scripted input, so no terminal is needed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "proc/runner.hpp"
#include "support/temp_dir.hpp"
#include "transfer/passphrase.hpp"
#include "transfer/pull.hpp"
#include "transfer/push.hpp"
#include "transfer/relay.hpp"
#include "transfer/shell.hpp"
#include "util/shell_quote.hpp"

namespace eqo::transfer {
namespace {

using testing::TempDir;

proc::ProcessRunner runner() {
  return proc::ProcessRunner(Environment::fromProcess());
}

TEST(ShellQuoteTest, AnyValueReachesTheShellAsOneWordUnchanged) {
  TempDir dir;
  auto r = runner();
  Shell shell(r);
  // This path comes into being only if one of the `touch` values below is executed rather than
  // printed.
  const std::string canary = dir.file("injected");
  for (std::string value :
       {std::string("plain"), std::string("two words"), std::string("it's"), std::string("''"),
        std::string("$(touch " + canary + ")"), std::string("`touch " + canary + "`"),
        std::string("a;touch " + canary), std::string("tab\there\nnewline"), std::string("\\'"),
        std::string("~/x"), std::string("*"), std::string("")}) {
    // `printf %s` adds no newline and leaves backslashes in its argument alone, so the output has
    // to equal the value byte for byte.
    auto out = shell.output(Context::background(), Side{}, "printf %s " + shellQuote(value));
    ASSERT_TRUE(out) << value << ": " << out.error().message();
    EXPECT_EQ(*out, value);
  }
  EXPECT_EQ(TempDir::readFile(canary), "");
  // `touch` leaves an empty file, which reads as "" just as a missing one does, so existence is
  // checked separately.
  EXPECT_NE(::access(canary.c_str(), F_OK), 0) << "a value ran as a command";
}

TEST(ShellTest, StepsFindToolsInLocalBinFirstAndNameTheSideOnFailure) {
  TempDir home;
  home.write(".local/bin/greet", "#!/bin/sh\necho hello from local bin\n", 0755);
  Environment env = Environment::fromProcess();
  // HOME has to change before the runner is built from `env`, because the step's PATH prefix is
  // expanded from `$HOME` when the shell runs. The file's mode 0755 lets it be found as a command.
  env.set("HOME", home.path());
  proc::ProcessRunner r(env);
  Shell shell(r);
  auto out = shell.output(Context::background(), Side{}, "greet");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "hello from local bin\n");

  auto failed = shell.output(Context::background(), Side{}, "echo oops >&2; exit 3");
  ASSERT_FALSE(failed);
  // Stderr keeps its own newline, which is why the exit status starts a second line after the
  // side's name and "oops".
  EXPECT_EQ(failed.error().message(), "this machine: oops\n exit status 3");
}

TEST(ShellTest, CommandsCarryTheTextAsOneArgumentAndWithholdPassphrases) {
  auto r = runner();
  Shell shell(r);
  // The host looks like an ssh option on purpose. The "--" before it ends option parsing, so ssh
  // takes it as a destination.
  proc::Command remote = shell.step(Side{"-oProxyCommand=x"}, "eqo version");
  EXPECT_EQ(remote.program, "ssh");
  // `$HOME` and `$PATH` must still be unexpanded here, since the shell on the far side is the one
  // to fill them in.
  EXPECT_EQ(remote.args,
            (std::vector<std::string>{"--", "-oProxyCommand=x",
                                      "PATH=\"$HOME/.local/bin:$PATH\"; eqo version"}));
  EXPECT_EQ(remote.unsetEnv, std::vector<std::string>{"EQO_BUNDLE_PASSPHRASE"});
  // `direct` passes the text without the PATH prefix, so the command names its program by path.
  // The tilde stays unquoted for the remote shell to expand.
  proc::Command direct = shell.direct("box", "~/.local/bin/eqo accounts --check --json");
  EXPECT_EQ(direct.args.back(), "~/.local/bin/eqo accounts --check --json");
  proc::Command local = shell.step(Side{}, "true");
  EXPECT_EQ(local.program, "sh");
  EXPECT_EQ(local.args.front(), "-c");
}

TEST(ShellTest, PipeFeedsOneStepIntoTheOther) {
  TempDir dir;
  auto r = runner();
  Shell shell(r);
  // The file name holds a space and an apostrophe, so the redirection works only if the path is
  // quoted as one word.
  std::string target = shellQuote(dir.file("it's here"));
  ASSERT_TRUE(
      shell.pipe(Context::background(), Side{}, "printf secret-token", Side{}, "cat > " + target));
  EXPECT_EQ(TempDir::readFile(dir.file("it's here")), "secret-token");

  auto failed = shell.pipe(Context::background(), Side{}, "printf x", Side{},
                           "echo cannot unpack >&2; exit 2");
  ASSERT_FALSE(failed);
  // A failing receiver is reported by its stderr and status without a side name; a failing sender,
  // below, gets the side name and no status.
  EXPECT_EQ(failed.error().message(), "cannot unpack\n exit status 2");
  failed = shell.pipe(Context::background(), Side{}, "echo no such login >&2; exit 1", Side{},
                      "cat >/dev/null");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "this machine: no such login");
}

// Builds a bare `sh -c` command without going through `Shell`, so it has no PATH prefix and unsets
// no variables.
proc::Command shStep(const std::string& script) {
  return proc::Command{.program = "sh", .args = {"-c", script}};
}

TEST(RelayTest, TheLeadAndTheSendersOutputReachTheReceiverWhole) {
  TempDir dir;
  auto r = runner();
  // Three million bytes are far more than a pipe buffers, so both processes must run while data is
  // moved. With the five bytes of "lead\n", the receiver's file ends up 3000005 bytes long.
  proc::Command sender = shStep("head -c 3000000 /dev/zero | tr '\\0' x");
  proc::Command receiver = shStep("cat > " + shellQuote(dir.file("got")));
  Relayed relayed = relay(Context::background(), r, sender, "lead\n", receiver);
  EXPECT_TRUE(relayed.sent.ok());
  EXPECT_TRUE(relayed.received.ok());
  EXPECT_EQ(TempDir::readFile(dir.file("got")), "lead\n" + std::string(3000000, 'x'));
}

// A receiver never takes a cut-off stream for a whole one, and a receiver
// that is done (or gone) does not leave the relay waiting on its sender.
TEST(RelayTest, EachEndStopsTheOtherWhenItEndsEarly) {
  TempDir dir;
  auto r = runner();
  // `cat` returns only at end of input, so this file appears only if the receiver saw its stream
  // close normally. Its absence shows that a cut-off stream was not passed off as complete.
  const std::string seenEnd = shellQuote(dir.file("seen-end"));
  struct Case {
    const char* name;
    std::string sender;
    // Zero means no limit: `yes` never ends by itself, yet the rows with 0 expect `outOverLimit`
    // to be false.
    std::size_t limit;
    std::string receiver;
    // These two flags tell which end the relay stopped, not which one failed. With "exit 4" the
    // receiver ends by itself, so only `senderStopped` is true.
    bool receiverStopped;
    bool senderStopped;
  } cases[] = {
      {"sender fails", "printf partial; exit 3", 0, "cat >/dev/null; touch " + seenEnd, true,
       false},
      {"sender past its limit", "yes", 100000, "cat >/dev/null; touch " + seenEnd, true, false},
      {"receiver done early", "yes", 0, "head -c 10 >/dev/null", false, true},
      {"receiver fails", "yes", 0, "exit 4", false, true},
  };
  for (const auto& c : cases) {
    proc::Command sender = shStep(c.sender);
    sender.outLimit = c.limit;
    Relayed relayed = relay(Context::background(), r, sender, "", shStep(c.receiver));
    EXPECT_EQ(relayed.receiverStopped, c.receiverStopped) << c.name;
    EXPECT_EQ(relayed.senderStopped, c.senderStopped) << c.name;
    // No row has a good sender: it exits with 3, passes its limit, or is stopped while still
    // writing.
    EXPECT_FALSE(relayed.sent.ok()) << c.name;
    EXPECT_EQ(relayed.sent.outOverLimit, c.limit != 0) << c.name;
    EXPECT_NE(::access(dir.file("seen-end").c_str(), F_OK), 0) << c.name;
  }
}

TEST(PullTextTest, SelectionValuesAreQuotedAndThePassphraseIsRead) {
  PullPlan plan{"box", "~/.local/bin/eqo", "'/usr/bin/eqo'", false,
                Selection{{"google:it's"}, {"ms:$(rm -rf ~)"}, true, true}};
  // The passphrase arrives on standard input and is set for this one command, so the text never
  // contains it. An apostrophe closes the quotes, is escaped, and reopens them: `it's` becomes
  // `it'\''s`. The program path stays unquoted so that its tilde expands.
  EXPECT_EQ(remoteExportText(plan),
            "read -r P; EQO_BUNDLE_PASSPHRASE=\"$P\" ~/.local/bin/eqo export - --only "
            "'google:it'\\''s' --exclude 'ms:$(rm -rf ~)' --no-github --no-contacts");
}

TEST(HealthTest, ReadsMembersInAnyCaseAndRefusesOtherShapes) {
  auto entries = parseHealth(
      R"({"accounts": [], "Health": [{"HANDLE": "google:work", "health": "ok", "Evidence": "fine"}]})");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].handle, "google:work");
  EXPECT_EQ((*entries)[0].evidence, "fine");
  // In order: no JSON, a wrong top level, a string for the list, a number for an entry, and a
  // number for a handle. All give the same message.
  for (const char* bad :
       {"", "[]", R"({"health": "ok"})", R"({"health": [1]})", R"({"health": [{"handle": 5}]})"}) {
    auto parsed = parseHealth(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "remote check: unreadable output");
  }
}

TEST(OneTimePassphraseTest, FortyEightHexDigitsFreshEachTime) {
  auto a = oneTimePassphrase();
  auto b = oneTimePassphrase();
  ASSERT_TRUE(a && b);
  // 48 hex digits encode 24 bytes, or 192 bits.
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// A terminal that answers with scripted lines.
class ScriptedInput final : public HiddenInput {
 public:
  explicit ScriptedInput(std::vector<Result<std::string>> lines) : lines_(std::move(lines)) {}
  // Each read runs the prompt and uses up one line, so the script must hold at least as many lines
  // as the caller reads.
  Result<std::string> readHidden(const ContextPtr&, const std::function<void()>& prompt) override {
    prompt();
    auto line = lines_.front();
    lines_.erase(lines_.begin());
    return line;
  }

 private:
  std::vector<Result<std::string>> lines_;
};

OpenHiddenInput scripted(std::vector<Result<std::string>> lines) {
  // The lines are captured by copy, so each opening starts again from the first line.
  return [lines]() -> Result<std::unique_ptr<HiddenInput>> {
    return std::make_unique<ScriptedInput>(lines);
  };
}

TEST(PassphraseTest, SourcesAndRefusals) {
  OpenHiddenInput noTerminal = []() -> Result<std::unique_ptr<HiddenInput>> {
    return failf("open /dev/tty: no such device or address");
  };
  Environment withVariable;
  withVariable.set("EQO_BUNDLE_PASSPHRASE", "abc");
  // A variable set to "" counts as absent: the rows using it go on to the terminal.
  Environment empty;
  empty.set("EQO_BUNDLE_PASSPHRASE", "");

  struct Case {
    const char* name;
    // Held by reference, so both environments must outlive the table.
    const Environment& env;
    OpenHiddenInput input;
    bool confirm;
    std::string want;  // the passphrase, or "!" + the error
    // The scripted input writes nothing itself, so the newline after each prompt comes from
    // `readPassphrase`. It is expected after a failed read too.
    std::string prompts;
  } cases[] = {
      {"short variable taken as it is", withVariable, noTerminal, true, "abc", ""},
      {"no terminal", empty, noTerminal, false,
       "!no terminal to ask for a passphrase; set EQO_BUNDLE_PASSPHRASE", ""},
      {"typed and confirmed", empty, scripted({"long enough\r", "long enough"}), true,
       "long enough", "P: \nRepeat passphrase: \n"},
      {"mismatch", empty, scripted({"long enough", "long enougj"}), true,
       "!passphrases do not match", "P: \nRepeat passphrase: \n"},
      {"seven bytes", empty, scripted({"1234567"}), false,
       "!passphrase must be at least 8 characters", "P: \n"},
      {"read error", empty, scripted({failf("unexpected end of input")}), false,
       "!unexpected end of input", "P: \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream prompts;
    auto got = readPassphrase(Context::background(), c.env, c.input, prompts,
                              {.prompt = "P: ", .confirm = c.confirm});
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_EQ(prompts.str(), c.prompts) << c.name;
  }
}

}  // namespace
}  // namespace eqo::transfer
