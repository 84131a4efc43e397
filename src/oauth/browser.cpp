#include "oauth/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace eqo::oauth {
namespace {

// posix_spawn attributes and file actions released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Signals are blocked in every thread of ours; the child must not inherit
  // that. Its own process group keeps our Ctrl-C away from the browser.
  bool prepare() {
    sigset_t empty;
    sigemptyset(&empty);
    return posix_spawnattr_setsigmask(&attr_, &empty) == 0 &&
           posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, 2, 1) == 0;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + strsignal(WTERMSIG(status));
  return "ended abnormally";
}

}  // namespace

SystemBrowser::SystemBrowser(const Environment& env, std::chrono::milliseconds grace)
    : env_(env), grace_(grace) {}

std::string SystemBrowser::program() const {
  std::string browser = env_.value("BROWSER");
  return browser.empty() ? "xdg-open" : browser;
}

Result<> SystemBrowser::open(const std::string& url) {
  const std::string name = program();
  SpawnSetup setup;
  if (!setup.prepare()) return failf("open browser: cannot prepare {}", name);

  std::vector<std::string> environment = env_.entries();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = name;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, name.c_str(), setup.actions(), setup.attr(), argv, envp.data());
  if (rc != 0) return failf("open browser: {}: {}", name, std::strerror(rc));

  auto until = std::chrono::steady_clock::now() + grace_;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return failf("open browser: {}: {}", name, exitText(status));
    }
    if (done < 0 && errno != EINTR) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: a browser in the foreground. Reap it whenever it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace eqo::oauth
