#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing {

// A private OpenSSH server on a loopback port for tests that need a "remote
// machine": its own host key, authorized key and configuration in a
// temporary directory. Sessions get `remoteEnv` (through SetEnv), so the
// far side can have a home, a vault key and endpoints of its own. The client
// side is an `ssh` wrapper in binDir() that runs the real ssh with a private
// configuration in which host() names this server; put binDir() first on
// PATH. Stopped on destruction.
class SshServer {
 public:
  // Throws std::runtime_error saying why sshd could not start.
  explicit SshServer(const std::map<std::string, std::string>& remoteEnv);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  static constexpr const char* host() { return "eqo-remote"; }
  int port() const { return port_; }
  const std::string& binDir() const { return binDir_; }
  std::string log() const { return TempDir::readFile(dir_.file("sshd.log")); }

 private:
  TempDir dir_;
  std::string binDir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> sshd_;
};

// The stand-in for when sshd cannot run: an `ssh` in binDir() that runs the
// remote text with `sh -c` under exactly `remoteEnv`.
class FakeSshRemote {
 public:
  explicit FakeSshRemote(const std::map<std::string, std::string>& remoteEnv);
  const std::string& binDir() const { return binDir_; }

 private:
  TempDir dir_;
  std::string binDir_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int pickFreePort();

}  // namespace eqo::testing
