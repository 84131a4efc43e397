#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "oauth/device_code.hpp"
#include "oauth/flow.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "vault/token_record.hpp"

namespace eqo::provider {

inline constexpr Sentinel kErrNotConfiguredMissing{"provider not configured: missing client_id"};
inline constexpr Sentinel kErrScopeNotGranted{"scope not granted"};

// A stored login as providers receive and return it. Refresh hands back the
// very pointer it was given when nothing changed, so callers know by
// identity whether the store needs writing.
using RecordPtr = std::shared_ptr<const vault::TokenRecord>;

struct TokenGrant {
  std::string accessToken;
  RecordPtr record;
};

struct LoginRequest {
  std::string tenant;               // Microsoft only
  std::vector<std::string> scopes;  // full scope strings; empty: the provider's defaults
  bool force = false;               // carried for callers; providers do not read it
  oauth::SignInOptions signIn;      // browser sign-in without a local browser, fixed port
  bool deviceCode = false;          // Microsoft only: the device authorization grant
};

struct RefreshPolicy {
  std::chrono::seconds accessTokenLifetime{0};
  std::chrono::seconds refreshTokenTTL{0};
  std::string description;
};

// What every provider needs from the outside world.
struct ProviderDeps {
  net::HttpClient* http = nullptr;
  const Clock* clock = nullptr;
  oauth::FlowRunner runFlow;
  oauth::DeviceFlowRunner runDeviceFlow;
};

// An OAuth identity provider. Scope strings in records are always full
// scope strings, never aliases.
class Provider {
 public:
  virtual ~Provider() = default;

  virtual std::vector<std::string> defaultScopes() const = 0;
  // Aliases and full scope strings to full scope strings, in input order.
  virtual Result<std::vector<std::string>> expandScopes(
      const std::vector<std::string>& scopes) const = 0;
  // Browser sign-in; the new record is not stored here.
  virtual Result<vault::TokenRecord> login(const ContextPtr& context, const std::string& label,
                                           const LoginRequest& opts) = 0;
  // Revocation at the provider, where it has one.
  virtual Result<> logout(const ContextPtr& context, const RecordPtr& record) = 0;
  virtual std::string name() const = 0;
  // A usable access token; a network refresh only when the stored one is due.
  virtual Result<TokenGrant> refresh(const ContextPtr& context, const RecordPtr& record) = 0;
  virtual RefreshPolicy refreshPolicy() const = 0;
  // Checks that the record was granted `scope` (alias or full), then refresh.
  virtual Result<TokenGrant> token(const ContextPtr& context, const RecordPtr& record,
                                   const std::string& scope) = 0;
};

}  // namespace eqo::provider
