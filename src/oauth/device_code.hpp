#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "oauth/token_endpoint.hpp"
#include "util/context.hpp"

namespace eqo::oauth {

// Sign-in outcomes a device-code caller may want to tell apart.
inline constexpr Sentinel kErrDeviceCodeExpired{"device code expired"};
inline constexpr Sentinel kErrDeviceCodeDenied{"device sign-in declined"};

// What the device authorization endpoint hands out (RFC 8628).
struct DeviceAuthorization {
  std::string deviceCode;  // secret: sent back when polling, never shown
  std::string userCode;
  std::string verificationURI;
  std::chrono::seconds expiresIn{0};
  std::chrono::seconds interval{0};
};

struct DeviceFlowConfig {
  std::string deviceAuthorizationURL;
  EndpointConfig endpoint;  // token URL and client; no redirect
  std::vector<std::string> scopes;
};

// How providers run a device-code sign-in; replaceable in tests.
using DeviceFlowRunner =
    std::function<Result<TokenResponse>(const ContextPtr&, const DeviceFlowConfig&)>;

// Asks for a device code and a user code for `scopes`.
Result<DeviceAuthorization> requestDeviceCode(net::HttpClient& http, const ContextPtr& context,
                                              const DeviceFlowConfig& config);

// The device authorization grant: shows the verification address and the
// user code, then polls the token endpoint at the interval the provider
// asks for (5 seconds more after each slow_down) until the user has signed
// in on another device, declined, or the code expired. Only the context
// (Ctrl-C) ends polling early.
class DeviceFlow {
 public:
  // Waits `interval` unless the context ends first; false when it ended.
  using Pause = std::function<bool(const ContextPtr&, std::chrono::seconds interval)>;

  DeviceFlow(net::HttpClient& http, std::ostream& err, Pause pause = waitOnContext);

  Result<TokenResponse> run(const ContextPtr& context, const DeviceFlowConfig& config);

  DeviceFlowRunner runner() {
    return [this](const ContextPtr& context, const DeviceFlowConfig& config) {
      return run(context, config);
    };
  }

  static bool waitOnContext(const ContextPtr& context, std::chrono::seconds interval);

 private:
  Result<TokenResponse> poll(const ContextPtr& context, const DeviceFlowConfig& config,
                             const DeviceAuthorization& authorization);

  net::HttpClient& http_;
  std::ostream& err_;
  Pause pause_;
};

}  // namespace eqo::oauth
