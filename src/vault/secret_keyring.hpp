#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "util/environment.hpp"
#include "vault/keyring.hpp"

namespace eqo::vault {

// The Secret Service (gnome-keyring, KeePassXC, …) on the D-Bus session bus,
// through libsecret. Items carry the attributes `service` and `username`, the
// convention other keyring libraries use, so a key stored by them is found.
//
// Every call runs on a worker thread and is abandoned after `timeout`: a
// Secret Service that hangs (or waits for a prompt nobody can answer) makes
// the call fail instead of hanging the program.
class SecretKeyring final : public Keyring {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // Without DBUS_SESSION_BUS_ADDRESS in `env` (or else the socket
  // $XDG_RUNTIME_DIR/bus) the keyring is unavailable. libsecret itself
  // connects to the bus named by the process environment, which `env` is a
  // snapshot of.
  explicit SecretKeyring(const Environment& env,
                         std::chrono::milliseconds timeout = kDefaultTimeout);

  Result<std::string> read(const std::string& service, const std::string& account) override;
  Result<> store(const std::string& service, const std::string& account,
                 const std::string& secret) override;

 private:
  std::optional<std::string> busAddress_;
  std::chrono::milliseconds timeout_;
};

}  // namespace eqo::vault
