#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"

namespace eqo::testing {

// A private Secret Service for tests: a D-Bus session bus of its own (no
// service activation, so nothing starts behind the test's back) and a
// gnome-keyring-daemon whose fresh "login" keyring is unlocked, all under a
// private HOME and XDG runtime/data/config/cache directories. Everything is
// stopped and removed on destruction.
//
//   KeyringSession session;
//   SecretKeyring keyring(session.environment());
//   runEqo({"login", ...}, {.env = withPath(session.env())});
class KeyringSession {
 public:
  // kNoLoginKeyring: a Secret Service that never created its "login"
  // keyring, as on a server nobody logged in to graphically.
  enum class Mode { kWithKeyring, kBusOnly, kNoLoginKeyring };

  explicit KeyringSession(Mode mode = Mode::kWithKeyring);  // throws std::runtime_error
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
  // DBUS_SESSION_BUS_ADDRESS of the session.
  const std::map<std::string, std::string>& env() const { return env_; }
  Environment environment() const { return Environment(env_); }
  // Sets env() in this process, for code that reads the process environment.
  void exportToProcess() const;
  const std::string& home() const { return env_.at("HOME"); }
  const std::string& configHome() const { return env_.at("XDG_CONFIG_HOME"); }

  // Locks the login keyring as a screen lock would.
  void lockLoginKeyring();
  // Stops the keyring daemon and starts it again, which unlocks the login
  // keyring with what it holds on disk.
  void restartKeyring();
  // Stops (SIGSTOP) and resumes the daemon: a Secret Service that holds its
  // name on the bus but never answers.
  void freezeKeyring() { keyring_->signal(SIGSTOP); }
  void thawKeyring() { keyring_->signal(SIGCONT); }
  // Stops the keyring daemon, leaving a bus without a Secret Service.
  void stopKeyring();
  // How many items (locked or not) carry these `service`/`username` attributes.
  int countItems(const std::string& service, const std::string& account) const;

 private:
  void startBus();
  void startKeyring(bool createLoginKeyring = true);
  std::string gdbus(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace eqo::testing
