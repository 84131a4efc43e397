/*
 * Starts `eqo serve` as a child process and polls its HTTP API until it reports a running sync.
 * The constructor picks the API port and, when --api-token is among the flags, notes the path of
 * the token file. waitUntilSyncing() reads the token from there, so apiToken() stays empty until
 * that has been called.
 */
#include "support/serve_process.hpp"

#include <fcntl.h>

#include <csignal>
#include <thread>

#include <httplib.h>

#include "support/free_port.hpp"
#include "util/fd.hpp"
#include "util/trim.hpp"

namespace eqo::testing {

ServeProcess::ServeProcess(const std::map<std::string, std::string>& env,
                           const std::string& configDir, const std::vector<std::string>& flags)
    : port_(freeLoopbackPort()) {
  std::vector<std::string> argv = {EQO_BINARY,   "serve",
                                   "--addr",     "127.0.0.1:0",
                                   "--api-addr", "127.0.0.1:" + std::to_string(port_)};
  argv.insert(argv.end(), flags.begin(), flags.end());
  for (const auto& flag : flags) {
    if (flag == "--api-token") tokenPath_ = configDir + "/serve-api.token";
  }
  Fd err(::open(dir_.file("serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  serve_ = std::make_unique<ChildProcess>(
      ChildProcess::Options{.argv = argv, .env = env, .stderrFd = err.get()});
}

ServeProcess::~ServeProcess() {
  serve_->signal(SIGTERM);
  serve_->wait();
}

bool ServeProcess::waitUntilSyncing() {
  // 400 rounds with a pause of 50 ms make at least 20 seconds before giving up.
  for (int i = 0; i < 400; ++i) {
    // An empty token is read again on the next round, as serve may not have written it yet.
    if (!tokenPath_.empty() && token_.empty()) {
      token_ = std::string(trimSpace(TempDir::readFile(tokenPath_)));
    }
    httplib::Client client("127.0.0.1", port_);
    if (!token_.empty()) client.set_bearer_token_auth(token_);
    auto answer = client.Get("/v1/status");
    if (answer && answer->body.find("\"running\":true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace eqo::testing
