/*
 * Runs eqo on a pseudo-terminal to check its passphrase prompt from the user's side. The test
 * holds the master end, where it types and collects what is shown, while the child has the slave
 * end as its terminal. A test waits for a prompt before it types, and reads the exit status before
 * it checks that echo is back on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "transfer_home.hpp"

namespace eqo::testing {
namespace {

// eqo running with a pseudo-terminal as its controlling terminal and its
// standard streams, the way a person at a terminal runs it.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    // O_NOCTTY keeps the test program from taking this terminal as its own, and O_CLOEXEC keeps
    // the master end out of eqo.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    std::string slave = ::ptsname(master_);
    std::vector<std::string> words{EQO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> entries;
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of words and entries, so both vectors must be complete
    // by now; growing one later would leave them dangling. All of it is prepared before the fork,
    // so the child has nothing left to allocate.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // An inherited signal mask survives exec; clearing it makes sure that Ctrl-C can reach eqo.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::setsid();
      // The new session has no terminal yet, so the first one it opens without O_NOCTTY becomes
      // its own.
      int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      // Status 126 means the terminal could not be opened, 127 that eqo could not be started.
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    // A failed ASSERT can leave the child waiting at its prompt. Once it has been reaped its pid
    // may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // Reads what the terminal shows until `text` appears; false after 20 s.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Searches everything shown since the start, so text that appeared earlier matches at once;
    // two waits in a row need different texts.
    while (shown_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      // Waits at most 100 ms at a time, so that the deadline is checked even when nothing is
      // shown.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      // On Linux, reading the master fails once the child has closed its end, so a child that
      // exits early ends the wait without the full 20 s.
      if (n <= 0) return false;
      shown_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The text passes through the terminal driver as keystrokes do, so a line needs its \n before
  // eqo can read it.
  void type(const std::string& text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
  // On Linux the master end reports the settings of the slave, so this also works after eqo has
  // exited.
  bool echoOn() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // Blocks until the child ends and may be called once. Death by a signal is given as 128 plus its
  // number, so SIGINT, which is 2, gives 130.
  int exitStatus() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& shown() const { return shown_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string shown_;
};

class TerminalPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.writeConfig(kTwoClients);
    // Gives export a login to write.
    home.login("google:work");
  }
  FakeOAuth fake;
  TransferHome home{fake, kKeyA};
};

TEST_F(TerminalPromptTest, TypedPassphraseIsNotShownAndEchoComesBack) {
  std::string file = home.dir().file("typed.bundle");
  TerminalRun run({"export", file}, home.env());
  ASSERT_TRUE(run.waitFor("Bundle passphrase: ")) << run.shown();
  // Echo has to be off by the time the prompt is visible, or a fast typist's first characters
  // would be shown.
  EXPECT_FALSE(run.echoOn());
  run.type("typed secret 1\n");
  ASSERT_TRUE(run.waitFor("Repeat passphrase: ")) << run.shown();
  run.type("typed secret 1\n");
  ASSERT_TRUE(run.waitFor("(encrypted)")) << run.shown();
  EXPECT_EQ(run.exitStatus(), 0);
  EXPECT_TRUE(run.echoOn());
  // With echo on, the terminal would have sent the typed text back to the master, and it would be
  // in this buffer.
  EXPECT_EQ(run.shown().find("typed secret"), std::string::npos) << run.shown();

  // Opening the bundle with the same words shows that they were read exactly, without the newline.
  RunResult opened =
      home.eqo({"import", file, "--json"}, "", {{"EQO_BUNDLE_PASSPHRASE", "typed secret 1"}});
  EXPECT_EQ(opened.status, 0) << opened.err;
}

TEST_F(TerminalPromptTest, CtrlCAtThePromptRestoresEcho) {
  TerminalRun run({"export", home.dir().file("never.bundle")}, home.env());
  ASSERT_TRUE(run.waitFor("Bundle passphrase: ")) << run.shown();
  ASSERT_FALSE(run.echoOn());
  // Byte 3 is Ctrl-C, which the terminal driver turns into SIGINT for the foreground process.
  run.type("\x03");
  EXPECT_NE(run.exitStatus(), 0);
  // Echo is a setting of the terminal, not of the process, so it would stay off if eqo died
  // without restoring it.
  EXPECT_TRUE(run.echoOn());
  EXPECT_FALSE(std::filesystem::exists(home.dir().file("never.bundle")));
}

TEST_F(TerminalPromptTest, SevenTypedBytesAreRefused) {
  // The bundle has nothing after its first line, so the length message also shows that the
  // passphrase is judged before the contents.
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
