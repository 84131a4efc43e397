// Writers of the built binary meeting a lock that another process holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/oauth_home.hpp"
#include "util/fd.hpp"
#include "vault/handle_digest.hpp"

namespace eqo::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::OAuthHome;
using testing::RunResult;

// `flock <path> cat`: another process holding the lock, as a stopped eqo or
// any flock holder would, until its input ends.
class LockHolder {
 public:
  // The child reads from the pipe and blocks there, so the lock lasts as long as the write end in
  // feed_ is open. O_CLOEXEC keeps that end out of the child, which would otherwise never see its
  // input end. The parent's copy of the read end closes with the constructor.
  explicit LockHolder(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Fd input(fds[0]);
    feed_.reset(fds[1]);
    // With --close the lock stays with the flock process and is not passed on to `cat`.
    holder_ = std::make_unique<ChildProcess>(
        ChildProcess::Options{.argv = {"/usr/bin/flock", "--close", path, "cat"},
                              .env = testing::withPath({}),
                              .stdinFd = input.get()});
    // Gives up after about 30 s (3000 times 10 ms) without an error, so a constructor that returns
    // is no proof that the lock is held; interrupt checks again.
    for (int i = 0; i < 3000 && !heldElsewhere(path); ++i) std::this_thread::sleep_for(10ms);
  }

  // Tries the lock on a descriptor of its own without blocking. If it gets the lock, closing the
  // descriptor gives it up again. A file that does not exist yet counts as free, since open does
  // not create it.
  static bool heldElsewhere(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

 private:
  Fd feed_;  // closing it ends `cat`
  std::unique_ptr<ChildProcess> holder_;
};

// Whether process `pid` has `path` open.
bool hasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  // The links under /proc hold resolved paths, so the wanted one must be resolved too before they
  // can be equal.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ec);
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::filesystem::read_symlink(it->path(), ec) == wanted) return true;
  }
  return false;
}

class LockWaitTest : public ::testing::Test {
 protected:
  std::string refreshLock(const std::string& handle) const {
    return home.configDir() + "/locks/refresh-" + vault::handleDigest(handle) + ".lock";
  }

  // Runs eqo until it waits for `lockPath`, then presses Ctrl-C.
  RunResult interrupt(const std::vector<std::string>& args, const std::string& lockPath) {
    // The holder outlives the eqo process started below, so eqo cannot get out of the wait by
    // obtaining the lock.
    LockHolder holder(lockPath);
    EXPECT_TRUE(LockHolder::heldElsewhere(lockPath));
    const std::string errPath = home.dir().file("stderr");
    Fd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::string> argv{EQO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess eqo({.argv = argv, .env = home.env(), .stderrFd = err.get()});
    bool waiting = false;
    // An open lock file is the sign that eqo has reached the lock. Ctrl-C pressed earlier could
    // end it before the wait this is about.
    for (int i = 0; i < 3000 && !(waiting = hasOpen(eqo.pid(), lockPath)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(waiting) << "eqo never waited for " << lockPath;
    eqo.signal(SIGINT);
    RunResult result;
    result.status = eqo.exitCode();
    result.err = home.dir().read("stderr");
    return result;
  }

  OAuthHome home;
};

// Ctrl-C ends every writer that waits for a lock, with the lock named and
// storage's exit status.
TEST_F(LockWaitTest, CtrlCEndsTheWaitOfEveryWriter) {
  // A token that lives 10 s is close enough to its end for the later `call` to want a refresh,
  // which brings it to the refresh lock.
  home.fake().control({{"expires_in", 10}});
  home.login("google:work", {"--force"});
  home.fake().control({{"expires_in", 3600}});
  const std::string api = home.fake().baseURL() + "/api/thing";
  // The order matters: `call` at the end needs the google:work login, which is still there because
  // the `forget` of the first case was interrupted.
  struct Case {
    std::vector<std::string> args;
    std::string lock;
    std::string err;
  } cases[] = {
      {{"forget", "google:work"},
       home.configDir() + "/cred.json.lock",
       "store delete: store: waiting for the credential lock: context canceled\n"},
      {{"identity", "set", "github:me", "--login", "octo"},
       home.configDir() + "/config.yaml.lock",
       "config: save: config: waiting for the configuration lock: context canceled\n"},
      {{"features", "google:work", "--disable", "gmail.send"},
       home.configDir() + "/features.yaml.lock",
       "features: save: features: waiting for the features lock: context canceled\n"},
      {{"call", "google:work", "GET", api},
       refreshLock("google:work"),
       "eqo call: refresh: waiting for the refresh lock of google:work: context canceled "
       "(network error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult result = interrupt(c.args, c.lock);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, c.err);
  }
  // The interrupted `identity set` saved no binding, and `call` did not go on to refresh without
  // the lock.
  EXPECT_EQ(home.eqo({"identity", "list", "--json"}).out, "[]\n");
  EXPECT_EQ(home.fake().count("refresh"), 0);
}

TEST_F(LockWaitTest, CallTimeoutCoversTheWaitForARefresh) {
  home.fake().control({{"expires_in", 10}});
  home.login("google:work", {"--force"});
  LockHolder holder(refreshLock("google:work"));
  RunResult result = home.eqo(
      {"call", "google:work", "GET", home.fake().baseURL() + "/api/thing", "--timeout", "300ms"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "eqo call: timeout after 300ms (network error)\n");
}

// Concurrent writers of config.yaml each keep their change.
TEST_F(LockWaitTest, ConcurrentIdentityUpdatesAreAllKept) {
  constexpr int kWriters = 12;
  std::vector<std::thread> writers;
  // Sized before the threads start, so each writes to an element of its own and nothing is moved
  // meanwhile. i is copied into the lambda because the loop goes on changing it.
  std::vector<RunResult> results(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      std::string label = "u" + std::to_string(i);
      results[i] = home.eqo({"identity", "set", "github:" + label, "--login", label});
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& result : results) EXPECT_EQ(result.status, 0) << result.err;
  std::set<std::string> handles;
  for (const auto& binding : json::parse(home.eqo({"identity", "list", "--json"}).out)) {
    handles.insert(binding["handle"].get<std::string>());
  }
  // A writer that saved over another's change would leave 11 handles or fewer.
  EXPECT_EQ(handles.size(), std::size_t(kWriters));
}

}  // namespace
}  // namespace eqo::cli
