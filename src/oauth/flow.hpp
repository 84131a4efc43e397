#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "oauth/browser.hpp"
#include "oauth/token_endpoint.hpp"
#include "util/context.hpp"

namespace eqo::oauth {

class LoopbackServer;

// Builds the provider's authorization URL from (redirect URI, state, code
// challenge).
using AuthURLBuilder = std::function<Result<std::string>(
    const std::string& redirectURI, const std::string& state, const std::string& challenge)>;

// How the user reaches the redirect when the browser runs elsewhere.
struct SignInOptions {
  int port = 0;            // the loopback port; 0: one the operating system chooses
  bool noBrowser = false;  // print the URL only, and take a pasted redirect address
};

struct FlowConfig {
  // endpoint.redirectURI is ignored: the loopback server supplies its own.
  EndpointConfig endpoint;
  std::vector<std::string> scopes;
  AuthURLBuilder buildAuthURL;
  SignInOptions signIn;
};

inline constexpr std::chrono::milliseconds kBrowserDelay{750};

// How providers run a browser sign-in; replaceable in tests.
using FlowRunner = std::function<Result<TokenResponse>(const ContextPtr&, const FlowConfig&)>;

// The authorization-code flow with PKCE through the user's browser and a
// loopback redirect.
class Flow {
 public:
  // `pasteInput` is the descriptor from which a redirect address pasted by
  // the user is read in a sign-in without a browser (-1: none). With
  // `errIsTerminal` a person is told while the browser sign-in is awaited.
  Flow(net::HttpClient& http, BrowserOpener& browser, std::ostream& err,
       std::chrono::milliseconds browserDelay = kBrowserDelay, int pasteInput = -1,
       bool errIsTerminal = false);
  // Waits for browser-opening tasks that are still pending.
  ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  // Prints the URL, opens it in the browser after the delay (without
  // waiting for that), waits for the redirect and trades the code for
  // tokens. Only the context ends the wait. Without a browser it prints how
  // to finish from another machine instead and also accepts the redirect
  // address pasted on the paste input.
  Result<TokenResponse> run(const ContextPtr& context, const FlowConfig& config);

  FlowRunner runner() {
    return [this](const ContextPtr& context, const FlowConfig& config) {
      return run(context, config);
    };
  }

 private:
  void openLater(const std::string& url);
  void explainNoBrowser(int port);
  void notice(std::string_view text);
  // The loopback server's wait, with pasted redirect addresses read
  // alongside until it ends.
  Result<std::string> waitWithPasteBack(const ContextPtr& context, LoopbackServer& server,
                                        const std::string& state);

  net::HttpClient& http_;
  BrowserOpener& browser_;
  std::ostream& err_;
  std::chrono::milliseconds browserDelay_;
  int pasteInput_;
  bool errIsTerminal_;
  std::mutex mutex_;  // guards tasks_ and writes to err_
  std::vector<std::thread> tasks_;
};

}  // namespace eqo::oauth
