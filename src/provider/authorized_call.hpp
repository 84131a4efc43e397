#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/handle.hpp"
#include "net/http_client.hpp"
#include "provider/registry.hpp"
#include "provider/stored_token.hpp"
#include "vault/store.hpp"

namespace eqo::provider {

// The ways an authorised request fails before or instead of an answer.
// The resolution error of the handle's provider stays behind kErrNoProvider
// (kErrNotConfiguredForLabel among others).
inline constexpr Sentinel kErrNoProvider{"no provider for the handle"};
// A handle given as text that is not provider:label of a known provider.
inline constexpr Sentinel kErrBadHandle{"bad handle"};
inline constexpr Sentinel kErrNoAccount{"no account"};
inline constexpr Sentinel kErrStoreRead{"store read failed"};
inline constexpr Sentinel kErrMissingScope{"missing scope"};
// A refresh of the token failed; kErrRefreshRejected too when the provider
// refused the grant (the login must be renewed).
inline constexpr Sentinel kErrRefreshFailed{"refresh failed"};
inline constexpr Sentinel kErrRefreshRejected{"refresh rejected"};
// A 401 that the retry with a fresh token did not cure, or a refresh after
// the first 401 that failed.
inline constexpr Sentinel kErrUnauthorized{"unauthorised after the retry"};
// A 401 whose request body cannot be read a second time.
inline constexpr Sentinel kErrBodyNotReplayable{"request body cannot be sent again"};
// The request went out but no answer came back; the HTTP client's error
// (kErrDeadlineExceeded among others) stays behind it.
inline constexpr Sentinel kErrTransport{"transport failure"};

// What a caller adds to one authorised request.
struct CallSetup {
  // Scopes the login must hold, by exact text.
  std::vector<std::string> scopes;
  // Runs once the account and its scopes are known to be usable, before
  // anything is refreshed or sent; its error is returned unchanged.
  std::function<Result<>()> beforeSend;
  // Runs before each attempt; `retryable` is true for the first, whose 401
  // is answered by a refresh and a second attempt.
  std::function<void(net::Request&, bool retryable)> prepare;
  // Runs before the second attempt; false when the body cannot be sent again.
  std::function<bool()> rewind;
  // After a kErrMissingScope failure: the required scopes the login lacks,
  // in the order asked.
  std::vector<std::string> missing;
};

// One HTTP request with a stored login's bearer token: the handle's
// provider is resolved, the login read and its scopes checked, the token
// refreshed when due, and a 401 answered once by a forced refresh and a
// second attempt. Any other status is the caller's to judge.
class AuthorizedCall {
 public:
  AuthorizedCall(const Registry& providers, vault::Store& store, StoredToken& tokens,
                 net::HttpClient& http)
      : providers_(providers), store_(store), tokens_(tokens), http_(http) {}

  // The final response, or one of the sentinels above. `request` gets the
  // Authorization header as its first header.
  Result<net::Response> send(const ContextPtr& context, const Handle& handle, net::Request& request,
                             CallSetup& setup);
  // The same for a handle given as text, checked first (kErrBadHandle).
  Result<net::Response> send(const ContextPtr& context, std::string_view handle,
                             net::Request& request, CallSetup& setup);

 private:
  Result<ProviderPtr> resolve(const Handle& handle) const;
  Result<RecordPtr> login(const ContextPtr& context, const Handle& handle, CallSetup& setup);
  Result<net::Response> attempt(const ContextPtr& context, net::Request& request,
                                const std::string& accessToken, CallSetup& setup, bool retryable);

  const Registry& providers_;
  vault::Store& store_;
  StoredToken& tokens_;
  net::HttpClient& http_;
};

}  // namespace eqo::provider
