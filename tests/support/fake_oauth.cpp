/*
 * Runs the fake-oauth program as a child process and drives it over loopback HTTP. The constructor
 * starts it with standard output on a pipe and reads the port from its first line, so a finished
 * object always has a port to call. Settings, seeds and recorded state then pass through call() to
 * the control paths, and the destructor kills and reaps the child.
 */
#include "support/fake_oauth.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <httplib.h>

namespace eqo::testing {
namespace {

std::string readFirstLine(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds start anew for each byte; a timeout and a poll error both throw.
    if (::poll(&p, 1, 10000) <= 0) throw std::runtime_error("fake-oauth: no port announced");
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) throw std::runtime_error("fake-oauth: exited before announcing its port");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

std::string fakeOAuthPath() {
  return std::string(EQO_TEST_BIN_DIR) + "/fakes/fake-oauth";
}

std::string fakeBrowserPath() {
  return std::string(EQO_TEST_BIN_DIR) + "/fakes/fake-browser";
}

FakeOAuth::FakeOAuth() {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The duplicate made on descriptor 1 does
  // not inherit that flag, so it stays open as standard output.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("fake-oauth: pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  // The child would otherwise inherit whatever signals the calling thread has blocked.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::string path = fakeOAuthPath();
  char* argv[] = {path.data(), nullptr};
  int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("fake-oauth: cannot start " + path);
  }
  try {
    // The parent's write end is closed by now, so a child that exits early gives end of file here
    // instead of a full timeout. A failure, including a line that is not a number, must be cleaned
    // up below, because the destructor does not run when a constructor throws.
    port_ = std::stoi(readFirstLine(fds[0]));
  } catch (...) {
    ::close(fds[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(fds[0]);
}

FakeOAuth::~FakeOAuth() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string FakeOAuth::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeOAuth::call(const std::string& method, const std::string& path,
                            const std::string& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(10, 0);
  auto result = method == "GET" ? client.Get(path) : client.Post(path, body, "application/json");
  // A failed connection and any status other than 200 both throw, so callers get a body only on
  // success.
  if (!result || result->status != 200) {
    throw std::runtime_error("fake-oauth: " + method + " " + path + " failed");
  }
  return result->body;
}

void FakeOAuth::control(const nlohmann::json& settings) {
  call("POST", "/control", settings.dump());
}

void FakeOAuth::reset() {
  call("POST", "/control/reset", "{}");
}

void FakeOAuth::seed(const std::string& refreshToken, const std::string& scope,
                     const std::string& accessToken) {
  nlohmann::json body{{"refresh_token", refreshToken}, {"scope", scope}};
  // Left out when empty, so the server sees no access_token field at all.
  if (!accessToken.empty()) body["access_token"] = accessToken;
  call("POST", "/control/seed", body.dump());
}

nlohmann::json FakeOAuth::state() const {
  return nlohmann::json::parse(call("GET", "/control/state", ""));
}

int FakeOAuth::count(const std::string& what) const {
  // A counter the server does not list reads as 0.
  return state()["counts"].value(what, 0);
}

nlohmann::json FakeOAuth::requestsTo(const std::string& path) const {
  nlohmann::json out = nlohmann::json::array();
  // Held in a named variable because looping over state()["requests"] directly would leave a
  // reference into a destroyed temporary.
  const nlohmann::json all = state();
  for (const auto& request : all["requests"]) {
    if (request["path"] == path) out.push_back(request);
  }
  return out;
}

std::map<std::string, std::string> FakeOAuth::endpointEnv() const {
  std::map<std::string, std::string> env;
  for (const char* name :
       {"EQO_GOOGLE_ACCOUNTS_BASE", "EQO_GOOGLE_OAUTH2_BASE", "EQO_GOOGLE_OPENID_BASE",
        "EQO_GOOGLE_PEOPLE_BASE", "EQO_GMAIL_BASE", "EQO_MS_LOGIN_BASE", "EQO_GRAPH_BASE"}) {
    // One server stands in for all these services, so each variable gets the same base URL.
    env[name] = baseURL();
  }
  return env;
}

}  // namespace eqo::testing
