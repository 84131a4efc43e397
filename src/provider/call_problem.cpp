/*
 * Turns statuses and send errors into a failure class and a sentence for the user. One error can
 * carry several sentinels, so sendProblem is an ordered list of tests in which the first match
 * decides.
 */
#include "provider/call_problem.hpp"

#include <fmt/format.h>

#include "provider/authorized_call.hpp"

namespace eqo::provider {
namespace {

CallProblem user(std::string text) {
  return {FailureClass::User, std::move(text)};
}
CallProblem auth(std::string text) {
  return {FailureClass::Auth, std::move(text)};
}
CallProblem network(std::string text) {
  return {FailureClass::Network, std::move(text)};
}

CallProblem refreshProblem(const Error& error, const Handle& handle) {
  // Only a refused grant calls for a new login; other refresh failures count as network trouble.
  if (!error.is(kErrRefreshRejected)) return network(fmt::format("refresh: {}", error.message()));
  // Providers end their descriptions with a full stop of their own.
  std::string_view reason = error.message();
  // The format adds its own full stop, so "Token revoked." becomes "refresh: Token revoked. Run:
  // ..." without a doubled one.
  if (reason.ends_with('.')) reason.remove_suffix(1);
  return auth(fmt::format("refresh: {}. Run: eqo login {} --force", reason, handle.str()));
}

CallProblem unresolved(const Error& error, const Handle& handle) {
  if (!error.is(kErrNotConfiguredForLabel)) return user(error.message());
  return user(fmt::format("no OAuth client configured for {}. Run: eqo setup {} --label {}",
                          handle.str(), handle.provider, handle.label));
}

}  // namespace

std::optional<CallProblem> statusProblem(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // Must precede the 400 range, which would otherwise class 429 as the user's error.
  if (status == 429) return CallProblem{FailureClass::Throttled, "throttled"};
  if (status >= 500)
    return CallProblem{FailureClass::Server, fmt::format("server error {}", status)};
  if (status >= 400) return user(fmt::format("HTTP {}", status));
  // Reached by statuses below 200 and by 3xx, such as 304.
  return user(fmt::format("unexpected status {}", status));
}

CallProblem sendProblem(const Error& error, const Handle& handle,
                        const SendCircumstances& circumstances) {
  const std::string text = handle.str();
  if (error.is(kErrBadHandle)) return user(error.message());
  if (error.is(kErrNoProvider)) return unresolved(error, handle);
  if (error.is(kErrNoAccount)) {
    return auth(fmt::format("no account for {}. Run: eqo login {}", text, text));
  }
  // Tested before kErrUnauthorized, so a forced refresh that ran out of time reads as the timeout,
  // not as an auth failure.
  const bool waited = error.is(kErrRefreshFailed) || error.is(kErrTransport);
  if (waited && circumstances.timedOut) return network(circumstances.timeoutText);
  if (error.is(kErrUnauthorized)) return auth(error.message());
  if (error.is(kErrRefreshFailed)) return refreshProblem(error, handle);
  // Catches a deadline reported by the error itself although `timedOut` is false.
  if (error.is(kErrDeadlineExceeded)) return network(circumstances.timeoutText);
  return network(error.message());
}

}  // namespace eqo::provider
