/*
 * Starts the browser program and watches it for the grace period. An exit within that time decides
 * the result of open; a program still running afterwards is handed to a detached thread that waits
 * for it, so that it leaves no zombie behind.
 */
#include "oauth/browser.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "proc/runner.hpp"
#include "proc/spawn.hpp"

namespace eqo::oauth {
namespace {

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + strsignal(WTERMSIG(status));
  return "ended abnormally";
}

}  // namespace

// env is kept by reference and must outlive this object.
SystemBrowser::SystemBrowser(const Environment& env, std::chrono::milliseconds grace)
    : env_(env), grace_(grace) {}

std::string SystemBrowser::program() const {
  std::string browser = env_.value("BROWSER");
  return browser.empty() ? "xdg-open" : browser;
}

Result<> SystemBrowser::open(const std::string& url) {
  const std::string name = program();
  // Its own process group keeps our Ctrl-C away from the browser; what it
  // prints goes to our standard error.
  auto spawned = proc::spawn({.program = name,
                              .argv = {name, url},
                              .env = proc::withoutWithheld(env_.entries()),
                              .stdinFd = proc::kDevNull,
                              .stdoutFd = 2,
                              .stderrFd = 2});
  // The spawn error is an errno value, hence strerror.
  if (!spawned) return failf("open browser: {}: {}", name, std::strerror(spawned.error()));
  const pid_t pid = *spawned;

  // The steady clock keeps a change of the system time from altering the wait.
  auto until = std::chrono::steady_clock::now() + grace_;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG returns 0 while the program runs, which leads to the 10 ms sleep and another look.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return failf("open browser: {}: {}", name, exitText(status));
    }
    // The exit status cannot be had, for example because the child was already reaped; the start
    // itself worked, so this counts as success.
    if (done < 0 && errno != EINTR) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: a browser in the foreground. Reap it whenever it ends.
  std::thread([pid] { proc::waitForExit(pid); }).detach();
  return {};
}

}  // namespace eqo::oauth
