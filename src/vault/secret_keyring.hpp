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

  // The bus comes from `env`: DBUS_SESSION_BUS_ADDRESS, else the socket
  // $XDG_RUNTIME_DIR/bus when it exists.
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
