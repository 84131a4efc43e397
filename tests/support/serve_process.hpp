#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing {

// The built `eqo serve` with its loopback endpoints on an OS-chosen port and
// the group API on a free loopback port, started in the given environment
// with extra flags; stopped with SIGTERM when it goes.
class ServeProcess {
 public:
  // `configDir` is where serve keeps its token files.
  ServeProcess(const std::map<std::string, std::string>& env, const std::string& configDir,
               const std::vector<std::string>& flags);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Waits until the API answers /v1/status with a running syncer; false
  // when it does not come up.
  bool waitUntilSyncing();

  int apiPort() const { return port_; }
  int pid() const { return serve_->pid(); }
  std::string apiUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The API token when serve was started with --api-token.
  const std::string& apiToken() const { return token_; }
  // Sends a signal to serve; its exit status once it ended (128 + signal
  // number when a signal ended it).
  void signal(int signum) const { serve_->signal(signum); }
  int exitCode() { return serve_->exitCode(); }
  // What serve logged.
  std::string log() const { return dir_.read("serve.err"); }

 private:
  TempDir dir_;
  std::string tokenPath_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<ChildProcess> serve_;
};

}  // namespace eqo::testing
