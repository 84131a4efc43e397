/*
 * Runs real children through ProcessRunner and checks their output, environment, standard input,
 * signal mask and how they are ended; lookPath and mergeEnv are tested by themselves. The tests
 * that end a child early learn its process group from onStart and then poll /proc until no member
 * of the group is running. That makes them depend on Linux, and on sh and the usual small tools
 * being in /usr/bin or /bin.
 */
#include "proc/runner.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace eqo::proc {
namespace {

using ::testing::HasSubstr;

// A fixed environment in place of the test process's own, so results do not depend on where the
// tests run. KEEP and DROP are there for the test that overrides one and removes the other.
ProcessRunner runner() {
  return ProcessRunner(Environment{{{"PATH", "/usr/bin:/bin"}, {"KEEP", "k"}, {"DROP", "d"}}});
}

// Processes of the group that are not zombies.
int liveMembers(pid_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only entries made up of digits are processes; /proc holds other names as well.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one marks its end. In "42 (a) b) S 1 40" the text from two characters on is "S 1 40":
    // state, parent, group. A process that ended since the listing gives no text, and the entry is
    // skipped.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') ++live;
  }
  return live;
}

ContextPtr background() {
  return Context::background();
}

TEST(ProcessRunnerTest, CapturesBothStreamsApartAndTheExitStatus) {
  auto r = runner();
  auto done = r.run(background(), "sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(done.out, "out\n");
  EXPECT_EQ(done.err, "err\n");
  EXPECT_EQ(done.exitCode, 3);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "exit status 3");
  EXPECT_TRUE(done.error->is(kErrExit));
}

TEST(ProcessRunnerTest, SinksReceiveTheOutputInsteadOfTheResult) {
  auto r = runner();
  std::string out, err;
  // The child writes, then waits for a line, then writes again, so input has to be delivered while
  // its streams are being read. The line break in the input is what lets read finish.
  Command command{.program = "sh",
                  .args = {"-c", "echo first >&2; read line; echo \"$line\"; echo second >&2"},
                  .stdinData = "typed\n"};
  command.outSink = [&out](std::string_view chunk) { out += chunk; };
  command.errSink = [&err](std::string_view chunk) { err += chunk; };
  auto done = r.run(background(), command);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(out, "typed\n");
  EXPECT_EQ(err, "first\nsecond\n");
  EXPECT_EQ(done.out, "");  // nothing is collected twice
  EXPECT_EQ(done.err, "");
}

// An extra entry wins over the runner's own, and a removed one prints as nothing between the bars.
TEST(ProcessRunnerTest, AppliesExtraAndRemovedEnvironmentEntries) {
  auto r = runner();
  Command command{.program = "sh",
                  .args = {"-c", "echo \"$KEEP|$DROP|$NEW\""},
                  .extraEnv = {"NEW=n", "KEEP=over"},
                  .unsetEnv = {"DROP"}};
  EXPECT_EQ(r.run(background(), command).out, "over||n\n");
}

TEST(ProcessRunnerTest, NoChildInheritsTheMasterKey) {
  ProcessRunner r(Environment{{{"PATH", "/usr/bin:/bin"}, {"EQO_MASTER_KEY", "inherited"}}});
  // The dash form of the expansion prints "unset" only if the variable does not exist, so a key
  // passed on with an empty value would still be noticed.
  const std::string show = "echo \"${EQO_MASTER_KEY-unset}|$KEEP\"";
  // A complete environment given by the command is filtered too: the key is taken out and KEEP
  // stays. Only an extra entry gets the key through.
  const std::vector<std::string> whole{"PATH=/usr/bin:/bin", "EQO_MASTER_KEY=copied", "KEEP=k"};
  struct Case {
    Command command;
    std::string seen;
  } cases[] = {
      {{.program = "sh", .args = {"-c", show}, .extraEnv = {"KEEP=k"}}, "unset|k\n"},
      {{.program = "sh", .args = {"-c", show}, .env = whole}, "unset|k\n"},
      // The one explicit way, for a child eqo that needs it.
      {{.program = "sh", .args = {"-c", show}, .extraEnv = {"EQO_MASTER_KEY=handed", "KEEP=k"}},
       "handed|k\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.run(background(), c.command).out, c.seen);
}

// The child gets 3145728 bytes and writes them back, far more than a pipe holds. A runner that
// wrote all the input before reading would block: cat stops reading once its own output pipe is
// full, and both sides wait for each other.
TEST(ProcessRunnerTest, FeedsStdinAndSurvivesMegabytesBothWays) {
  auto r = runner();
  std::string big(3 << 20, 'x');
  Command cat{
      .program = "sh", .args = {"-c", "cat; head -c 2000000 /dev/zero >&2"}, .stdinData = big};
  auto done = r.run(background(), cat);
  ASSERT_TRUE(done.ok()) << done.error->message();
  EXPECT_EQ(done.out, big);
  EXPECT_EQ(done.err.size(), 2000000u);
}

// An endless writer is stopped at its limit on either stream, collected or
// sunk, and its whole group ends; output that stays within it is whole.
TEST(ProcessRunnerTest, AStreamPastItsLimitEndsTheChild) {
  auto r = runner();
  const std::size_t limit = 100000;
  struct Case {
    const char* name;
    std::string script;
    bool onOut;
    bool sunk;
  } cases[] = {
      {"stdout collected", "yes; sleep 30", true, false},
      {"stdout sunk", "sleep 30 & yes", true, true},
      {"stderr collected", "yes >&2", false, false},
  };
  // The sleeps in the standard output scripts outlast the writer, so ending only yes would leave a
  // live member in the group.
  for (const auto& c : cases) {
    pid_t group = 0;
    std::size_t sunk = 0;
    Command command{
        .program = "sh", .args = {"-c", c.script}, .onStart = [&group](pid_t pid) { group = pid; }};
    if (c.sunk) command.outSink = [&sunk](std::string_view piece) { sunk += piece.size(); };
    (c.onOut ? command.outLimit : command.errLimit) = limit;
    auto done = r.run(background(), command);
    ASSERT_TRUE(done.error) << c.name;
    EXPECT_TRUE(done.error->is(kErrOutputLimit)) << c.name << ": " << done.error->message();
    EXPECT_EQ(done.error->message(), std::string(c.onOut ? "standard output" : "standard error") +
                                         " went past 100000 bytes")
        << c.name;
    EXPECT_EQ(done.outOverLimit, c.onOut) << c.name;
    EXPECT_EQ(done.errOverLimit, !c.onOut) << c.name;
    // Exactly the limit is delivered, to the sink or to the result: a chunk that crosses 100000
    // bytes is cut there, not dropped or passed on whole.
    EXPECT_EQ(c.sunk ? sunk : (c.onOut ? done.out : done.err).size(), limit) << c.name;
    // The members may take a moment to disappear after the kill, so this waits up to about a
    // second, 100 times 10 ms.
    for (int i = 0; i < 100 && liveMembers(group) > 0; ++i) ::usleep(10000);
    EXPECT_EQ(liveMembers(group), 0) << c.name;
  }

  // Reaching the limit is not going past it: 100000 bytes under a limit of 100000 end normally.
  Command exact{.program = "sh", .args = {"-c", "head -c 100000 /dev/zero"}, .outLimit = limit};
  auto done = r.run(background(), exact);
  EXPECT_TRUE(done.ok()) << done.error->message();
  EXPECT_EQ(done.out.size(), limit);
}

TEST(ProcessRunnerTest, ReadsStandardInputFromAGivenDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Four bytes fit in the pipe's buffer, so the write does not wait for a reader. The writing end
  // is closed before the run, or cat would never see the end of its input.
  ASSERT_EQ(::write(fds[1], "fed\n", 4), 4);
  ::close(fds[1]);
  auto r = runner();
  // With both given, the descriptor wins and the data is not sent. The test closes the descriptor
  // itself after the run.
  Command command{.program = "cat", .stdinData = "ignored", .stdinFd = fds[0]};
  auto done = r.run(background(), command);
  ::close(fds[0]);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(done.out, "fed\n");
}

// The child meets the end of input at once; it neither waits for input nor reads that of the test
// process.
TEST(ProcessRunnerTest, StdinIsEmptyWhenNotAsked) {
  auto r = runner();
  EXPECT_EQ(r.run(background(), "sh", {"-c", "wc -c"}).out, "0\n");
}

TEST(ProcessRunnerTest, ChildStartsWithAnEmptySignalMask) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // A signal mask passes through fork and exec, so unless the runner resets it, a child would
  // start deaf to SIGINT and SIGTERM.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto r = runner();
  auto done = r.run(background(), "grep", {"SigBlk", "/proc/self/status"});
  // Restored before the check, so that the mask does not reach later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(done.out, "SigBlk:\t0000000000000000\n");
}

// The shell has one sleep in the background and one in front, and both must end with it after 200
// ms. The error says how the child died and also matches the sentinel for the expired deadline.
TEST(ProcessRunnerTest, ContextEndKillsTheChildAndItsChildren) {
  auto r = runner();
  pid_t group = 0;
  Command command{.program = "sh",
                  .args = {"-c", "sleep 30 & sleep 30; wait"},
                  .onStart = [&group](pid_t pid) { group = pid; }};
  auto context = Context::withTimeout(background(), std::chrono::milliseconds(200));
  auto done = r.run(context, command);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "signal: killed");
  EXPECT_TRUE(done.error->is(kErrDeadlineExceeded));
  ASSERT_GT(group, 0);
  // The grandchild may linger as a zombie nobody reaps; it must not run.
  for (int i = 0; i < 100 && liveMembers(group) > 0; ++i) ::usleep(10000);
  EXPECT_EQ(liveMembers(group), 0);
}

TEST(ProcessRunnerTest, AnEndedContextStartsNothing) {
  auto context = Context::withCancel(background());
  context->cancel();
  auto r = runner();
  // The command would succeed if it ran, so an error can only come from the ended context.
  auto done = r.run(context, "sh", {"-c", "exit 0"});
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->is(kErrCanceled));
}

TEST(ProcessRunnerTest, MissingProgramIsNotFound) {
  auto r = runner();
  auto done = r.run(background(), "no-such-tool-eqo-test", {});
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->is(kErrNotFound));
  EXPECT_EQ(done.error->message(),
            "exec: \"no-such-tool-eqo-test\": executable file not found in $PATH");
}

TEST(LookPathTest, FollowsPathOrderAndSkipsWhatCannotRun) {
  testing::TempDir dir;
  ::mkdir(dir.file("a").c_str(), 0700);
  ::mkdir(dir.file("b").c_str(), 0700);
  ::mkdir(dir.file("a/tool").c_str(), 0700);  // a directory is no program
  dir.write("b/tool", "#!/bin/sh\n", 0644);   // not executable
  ::mkdir(dir.file("c").c_str(), 0700);
  dir.write("c/tool", "#!/bin/sh\n", 0755);
  std::string path = dir.file("a") + ":" + dir.file("b") + ":" + dir.file("c");
  // The first two directories hold the name but nothing that can be run, so the search must go on
  // to the third and not stop at the first match.
  EXPECT_EQ(lookPath("tool", path).value(), dir.file("c/tool"));
  // A name with a slash is taken as a path and not searched for. It is still checked: b/tool is
  // refused although the search path has a tool that would run.
  EXPECT_EQ(lookPath(dir.file("c/tool"), "").value(), dir.file("c/tool"));
  EXPECT_FALSE(lookPath(dir.file("b/tool"), path));
  EXPECT_TRUE(lookPath("nothing", path).error().is(kErrNotFound));
  EXPECT_TRUE(lookPath(dir.file("gone"), path).error().is(kErrNotFound));
}

// An overridden key leaves its old place and its new value comes at the end, so GH_TOKEN=new
// follows A=2. An entry without an equals sign, such as WEIRD, can still be removed by its name.
TEST(MergeEnvTest, DropsOverriddenAndUnsetKeysKeepingOrder) {
  auto merged = mergeEnv({"B=1", "GH_TOKEN=old", "WEIRD", "A=2", "GITHUB_TOKEN=x"},
                         {"GH_TOKEN=new", "Z=9"}, {"GITHUB_TOKEN", "WEIRD"});
  EXPECT_EQ(merged, (std::vector<std::string>{"B=1", "A=2", "GH_TOKEN=new", "Z=9"}));
}

}  // namespace
}  // namespace eqo::proc
