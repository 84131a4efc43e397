/*
 * Runs a private D-Bus session bus and, when the mode asks for it, a gnome-keyring daemon on it,
 * with home and runtime directories inside a temporary directory. The bus has to start first,
 * because its printed address goes into the shared environment map that the keyring daemon and the
 * gdbus calls run with. Queries and locking go through the gdbus program, and a non-zero exit from
 * it becomes an exception.
 */
#include "support/keyring_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/run_program.hpp"

namespace eqo::testing {
namespace {

// The policy lets a client own any name, which the keyring daemon needs to claim
// org.freedesktop.secrets. startBus() replaces @SOCKET@ with a path in the runtime directory.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// SIGCONT comes first because a suspended process would not act on SIGTERM, and wait() would then
// block. The reset leaves a null pointer, so stopping the same child twice does nothing.
void stop(std::unique_ptr<ChildProcess>& child) {
  if (!child) return;
  child->signal(SIGCONT);
  child->signal(SIGTERM);
  child->wait();
  child.reset();
}

}  // namespace

KeyringSession::KeyringSession(Mode mode) {
  std::string home = dir_.file("home");
  std::string run = dir_.file("run");
  std::filesystem::create_directories(home + "/.local/share");
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(home + "/.cache");
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  env_ = {{"HOME", home},
          {"XDG_RUNTIME_DIR", run},
          {"XDG_DATA_HOME", home + "/.local/share"},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_CACHE_HOME", home + "/.cache"}};
  startBus();
  // Three outcomes: kBusOnly starts no daemon, kWithKeyring starts one with a login keyring, and
  // any other mode starts one without it.
  if (mode != Mode::kBusOnly) startKeyring(mode == Mode::kWithKeyring);
}

KeyringSession::~KeyringSession() {
  // The daemon first: it may outlive a bus that ends before it.
  stop(keyring_);
  stop(bus_);
}

// Overwrites variables already set in this process. PATH is not among them, since withPath() adds
// it only to the copies given to children.
void KeyringSession::exportToProcess() const {
  for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
}

void KeyringSession::startBus() {
  std::string socket = env_.at("XDG_RUNTIME_DIR") + "/bus";
  std::string config = kBusConfig;
  config.replace(config.find("@SOCKET@"), 8, socket);
  dir_.write("bus.conf", config);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  bus_ = std::make_unique<ChildProcess>(
      ChildProcess::Options{.argv = {"dbus-daemon", "--config-file=" + dir_.file("bus.conf"),
                                     "--nofork", "--print-address=1"},
                            .env = withPath(env_),
                            .stdoutFd = fds[1]});
  ::close(fds[1]);
  // The daemon prints its address once it listens.
  std::string address;
  // The parent has closed its write end, so a daemon that exits without printing gives end of file
  // here instead of a read that blocks forever.
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(fds[0]);
  if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
  env_["DBUS_SESSION_BUS_ADDRESS"] = address;
}

void KeyringSession::startKeyring(bool createLoginKeyring) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int log =
      ::open(dir_.file("keyring.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // One byte on stdin: the (empty) password that creates and unlocks the
  // login keyring. An empty stdin creates none, and the first store would
  // then wait for a prompt that cannot appear. Without --unlock there is no
  // login keyring at all.
  std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  // Index 2 puts the flag between --foreground and --components=secrets.
  if (createLoginKeyring) argv.insert(argv.begin() + 2, "--unlock");
  keyring_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      .argv = argv, .env = withPath(env_), .stdinFd = input[0], .stdoutFd = log, .stderrFd = log});
  ::close(input[0]);
  ::close(log);
  if (createLoginKeyring && ::write(input[1], "\n", 1) != 1) {
    throw std::runtime_error("write to keyring failed");
  }
  ::close(input[1]);
  // A started process has not necessarily claimed its bus name yet, so this blocks until the name
  // appears, for at most 10 seconds.
  if (runProgram({"gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"},
                 {.env = withPath(env_)})
          .status != 0) {
    throw std::runtime_error("gnome-keyring-daemon did not appear on the bus");
  }
}

void KeyringSession::lockLoginKeyring() {
  gdbus({"--method", "org.freedesktop.Secret.Service.Lock",
         "['/org/freedesktop/secrets/collection/login']"});
}

// The bus and the home directory stay as they are, so the new daemon gets the same address and
// data directory, and its output is appended to the same log.
void KeyringSession::restartKeyring() {
  stop(keyring_);
  startKeyring();
}

void KeyringSession::stopKeyring() {
  stop(keyring_);
}

int KeyringSession::countItems(const std::string& service, const std::string& account) const {
  std::string reply = gdbus({"--method", "org.freedesktop.Secret.Service.SearchItems",
                             "{'service': '" + service + "', 'username': '" + account + "'}"});
  int count = 0;
  // Each item path in the reply contains "/collection/" once, so
  // ['/org/freedesktop/secrets/collection/login/1', '/org/freedesktop/secrets/collection/login/2']
  // counts as 2. The reply lists unlocked and locked items separately, and both are counted.
  for (std::size_t at = reply.find("/collection/"); at != std::string::npos;
       at = reply.find("/collection/", at + 1)) {
    ++count;
  }
  return count;
}

std::string KeyringSession::gdbus(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"gdbus",
                                   "call",
                                   "--session",
                                   "--dest",
                                   "org.freedesktop.secrets",
                                   "--object-path",
                                   "/org/freedesktop/secrets"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = runProgram(argv, {.env = withPath(env_)});
  if (result.status != 0) {
    // Callers pass "--method" first, so at(1) is the method name.
    throw std::runtime_error("gdbus call failed: " + args.at(1) + ": " + result.err);
  }
  return result.out;
}

}  // namespace eqo::testing
