#include "contacts/api_call.hpp"

#include <fmt/format.h>

#include "net/http_url.hpp"

namespace eqo::contacts {
namespace {

enum class Kind { User, Auth, Network, Throttled, Server };

Error worded(Kind kind, std::string_view message) {
  static constexpr std::string_view kSuffixes[] = {"user error", "auth error", "network error",
                                                   "throttled", "server error"};
  return Error(
      fmt::format("eqo call: {} ({})", message, kSuffixes[static_cast<std::size_t>(kind)]));
}

Result<> statusOutcome(int status) {
  if (status >= 200 && status <= 299) return {};
  if (status == 429) return fail(worded(Kind::Throttled, "throttled"));
  if (status >= 500) return fail(worded(Kind::Server, fmt::format("server error {}", status)));
  if (status >= 400) return fail(worded(Kind::User, fmt::format("HTTP {}", status)));
  return fail(worded(Kind::User, fmt::format("unexpected status {}", status)));
}

Error refreshFailure(const Error& error, const std::string& handle) {
  if (!error.is(provider::kErrRefreshRejected)) {
    return worded(Kind::Network, fmt::format("refresh: {}", error.message()));
  }
  // Providers end their descriptions with a full stop of their own.
  std::string_view reason = error.message();
  if (reason.ends_with('.')) reason.remove_suffix(1);
  return worded(Kind::Auth, fmt::format("refresh: {}. Run: eqo login {} --force", reason, handle));
}

// `handle` has been checked by then: provider, colon, label.
Error unconfigured(const std::string& handle) {
  const std::size_t colon = handle.find(':');
  return worded(Kind::User,
                fmt::format("no OAuth client configured for {}. Run: eqo setup {} --label {}",
                            handle, handle.substr(0, colon), handle.substr(colon + 1)));
}

Error exchangeFailure(const Error& error, const std::string& handle, bool timedOut,
                      const std::string& timeoutText) {
  if (error.is(provider::kErrBadHandle)) return worded(Kind::User, error.message());
  if (error.is(provider::kErrNoProvider)) {
    if (error.is(provider::kErrNotConfiguredForLabel)) return unconfigured(handle);
    return worded(Kind::User, error.message());
  }
  if (error.is(provider::kErrNoAccount)) {
    return worded(Kind::Auth, fmt::format("no account for {}. Run: eqo login {}", handle, handle));
  }
  const bool waited = error.is(provider::kErrRefreshFailed) || error.is(provider::kErrTransport);
  if (waited && timedOut) return worded(Kind::Network, timeoutText);
  if (error.is(provider::kErrUnauthorized)) return worded(Kind::Auth, error.message());
  if (error.is(provider::kErrRefreshFailed)) return refreshFailure(error, handle);
  if (error.is(kErrDeadlineExceeded)) return worded(Kind::Network, timeoutText);
  return worded(Kind::Network, error.message());
}

}  // namespace

Result<> callAuthorized(const ContextPtr& context, provider::AuthorizedCall& call,
                        const std::string& handle, const ApiRequest& request, std::string& body) {
  if (!EQO_TRY(net::isAbsoluteHttpURL(request.url))) {
    return fail(worded(Kind::User, "url must be absolute"));
  }
  auto callContext = Context::withTimeout(
      context, std::chrono::duration_cast<Context::Clock::duration>(request.timeout));

  net::Request http;
  http.method = request.method;
  http.url = request.url;
  http.body = request.body;
  if (request.body) http.headers.emplace_back("Content-Type", "application/json");
  provider::CallSetup setup;
  // Only the last attempt's body is kept.
  setup.prepare = [&body](net::Request& attempt, bool) {
    attempt.onHead = [&body](const net::Response&) {
      body.clear();
      return true;
    };
    attempt.bodySink = [&body](std::string_view piece) {
      body.append(piece);
      return true;
    };
  };
  auto response = call.send(callContext, std::string_view(handle), http, setup);
  if (!response) {
    auto err = callContext->err();
    const bool timedOut = err && err->is(kErrDeadlineExceeded);
    const std::string timeoutText =
        fmt::format("timeout after {}", formatDuration(request.timeout));
    return fail(exchangeFailure(response.error(), handle, timedOut, timeoutText));
  }
  return statusOutcome(response->status);
}

}  // namespace eqo::contacts
