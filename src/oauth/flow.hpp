#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "oauth/browser.hpp"
#include "oauth/token_endpoint.hpp"
#include "util/context.hpp"

namespace eqo::oauth {

// Builds the provider's authorization URL from (redirect URI, state, code
// challenge).
using AuthURLBuilder = std::function<Result<std::string>(
    const std::string& redirectURI, const std::string& state, const std::string& challenge)>;

struct FlowConfig {
  // endpoint.redirectURI is ignored: the loopback server supplies its own.
  EndpointConfig endpoint;
  std::vector<std::string> scopes;
  AuthURLBuilder buildAuthURL;
};

// How providers run a browser sign-in; replaceable in tests.
using FlowRunner = std::function<Result<TokenResponse>(const ContextPtr&, const FlowConfig&)>;

// The authorization-code flow with PKCE through the user's browser and a
// loopback redirect.
class Flow {
 public:
  Flow(net::HttpClient& http, BrowserOpener& browser, std::ostream& err,
       std::chrono::milliseconds browserDelay = std::chrono::milliseconds(750));
  // Waits for browser-opening tasks that are still pending.
  ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  // Prints the URL, opens it in the browser after the delay (without
  // waiting for that), waits for the redirect and trades the code for
  // tokens. Only the context ends the wait.
  Result<TokenResponse> run(const ContextPtr& context, const FlowConfig& config);

  FlowRunner runner() {
    return [this](const ContextPtr& context, const FlowConfig& config) {
      return run(context, config);
    };
  }

 private:
  void openLater(const std::string& url);

  net::HttpClient& http_;
  BrowserOpener& browser_;
  std::ostream& err_;
  std::chrono::milliseconds browserDelay_;
  std::mutex mutex_;  // guards tasks_ and writes to err_
  std::vector<std::thread> tasks_;
};

}  // namespace eqo::oauth
