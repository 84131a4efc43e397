/*
 * Gives tests an ssh command that reaches either a real sshd on loopback or a plain local shell
 * posing as one. The real server's constructor makes keys, picks a port, writes both
 * configurations, starts sshd and returns only after a login through the wrapper has succeeded.
 * The fake needs no process of its own: its script does the work on each call. Both keep their
 * files in a temporary directory, so the wrappers work only while the object lives.
 */
#include "support/ssh_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/run_program.hpp"

namespace eqo::testing {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

void keygen(const std::string& file) {
  // -N with an empty argument gives a key without a passphrase, so neither sshd nor the BatchMode
  // client has to prompt.
  RunResult made = runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file});
  if (made.status != 0) throw std::runtime_error("ssh-keygen: " + made.err);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string userName() {
  passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_name : "root";
}

// Single-quoted for a shell script.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Binds to port 0 so that the kernel chooses, then reads the choice back with getsockname. Closing
// the socket gives up the reservation, so callers should use the number soon.
int pickFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

SshServer::SshServer(const std::map<std::string, std::string>& remoteEnv) {
  if (::access(kSshd, X_OK) != 0) throw std::runtime_error("sshd is not installed");
  ::mkdir("/run/sshd", 0755);  // privilege separation needs it; fails harmlessly when present
  keygen(dir_.file("host_key"));
  keygen(dir_.file("client_key"));
  dir_.write("authorized_keys", TempDir::readFile(dir_.file("client_key.pub")));
  // The port has to be known before the files below are written, because the server and client
  // configurations both contain it.
  port_ = pickFreePort();

  std::string setEnv = "SetEnv";
  for (const auto& [key, value] : remoteEnv) setEnv += " " + key + "=\"" + value + "\"";
  dir_.write("sshd_config", "Port " + std::to_string(port_) +
                                "\nListenAddress 127.0.0.1\nHostKey " + dir_.file("host_key") +
                                "\nAuthorizedKeysFile " + dir_.file("authorized_keys") +
                                "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                "UsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                                "PidFile " +
                                dir_.file("sshd.pid") + "\n" + setEnv + "\n");
  dir_.write("ssh_config", std::string("Host ") + host() + "\n  HostName 127.0.0.1\n  Port " +
                               std::to_string(port_) + "\n  User " + userName() +
                               "\n  IdentityFile " + dir_.file("client_key") +
                               "\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
                               "  UserKnownHostsFile " +
                               dir_.file("known_hosts") + "\n  BatchMode yes\n  LogLevel ERROR\n");
  binDir_ = dir_.file("bin");
  dir_.write("bin/ssh",
             "#!/bin/sh\nexec /usr/bin/ssh -F " + quoted(dir_.file("ssh_config")) + " \"$@\"\n",
             0755);

  sshd_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      {kSshd, "-D", "-f", dir_.file("sshd_config"), "-E", dir_.file("sshd.log")}, {}});
  // Allows 20 seconds for the port to accept connections; on expiry the exception carries sshd's
  // own log.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("sshd did not start: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An open port does not prove that a login works, so this runs a command through the wrapper,
  // which exercises the keys, both configurations and the account together.
  RunResult probe = runProgram({binDir_ + "/ssh", host(), "true"});
  if (probe.status != 0)
    throw std::runtime_error("ssh to the test server failed: " + probe.err + log());
}

SshServer::~SshServer() {
  if (sshd_) sshd_->signal(SIGTERM);
  sshd_.reset();
}

FakeSshRemote::FakeSshRemote(const std::map<std::string, std::string>& remoteEnv) {
  std::string assignments;
  // The whole key=value pair is quoted, so a value with spaces stays one argument to env. These
  // follow the default PATH, so a PATH in remoteEnv overrides it.
  for (const auto& [key, value] : remoteEnv) assignments += " " + quoted(key + "=" + value);
  binDir_ = dir_.file("bin");
  // ssh [--] <host> <text>: the text runs in a shell of the "remote" environment.
  dir_.write("bin/ssh",
             "#!/bin/sh\n[ \"$1\" = -- ] && shift\nhost=\"$1\"; shift\n"
             "exec env -i PATH=/usr/local/bin:/usr/bin:/bin" +
                 assignments + " sh -c \"$1\"\n",
             0755);
}

}  // namespace eqo::testing
