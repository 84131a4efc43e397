/*
 * Carries out one bearer-authorised request as a fixed chain of steps, wrapping failures so that
 * callers can test for a sentinel and still reach the cause. The text overload of send parses and
 * checks the handle, then joins the path of the other one. Provider, stored record, scopes and
 * beforeSend are settled before a token is refreshed, and the request goes out last. The caller's
 * request is changed in place, and the record from the first refresh feeds the second.
 */
#include "provider/authorized_call.hpp"

#include <algorithm>

#include "oauth/token_endpoint.hpp"

namespace eqo::provider {
namespace {

// Keeps the order and any duplicates of `required`: a login holding only a, asked for c, a, b,
// lacks c, b. An empty `required` lacks nothing.
std::vector<std::string> lacking(const vault::TokenRecord& record,
                                 const std::vector<std::string>& required) {
  std::vector<std::string> missing;
  for (const auto& scope : required) {
    if (std::find(record.scopes.begin(), record.scopes.end(), scope) == record.scopes.end()) {
      missing.push_back(scope);
    }
  }
  return missing;
}

Error marked(std::string message, Error cause, const Sentinel& sentinel) {
  return Error::withCause(std::move(message), std::move(cause)).mark(sentinel);
}

// Keeps the refresh's own message.
Error refreshFailure(Error cause) {
  std::string message = cause.message();
  // The rejection mark goes on an inner layer and kErrRefreshFailed on the outer one, so a refused
  // grant answers to both sentinels.
  if (cause.is(oauth::kErrGrantRejected)) {
    cause = marked(message, std::move(cause), kErrRefreshRejected);
  }
  return marked(std::move(message), std::move(cause), kErrRefreshFailed);
}

}  // namespace

Result<ProviderPtr> AuthorizedCall::resolve(const Handle& handle) const {
  auto resolved = providers_.resolve(handle.provider, handle.label);
  if (!resolved) {
    // Copied first because the next statement moves the error away, and the order in which call
    // arguments are evaluated is not fixed.
    std::string message = resolved.error().message();
    return fail(marked(std::move(message), std::move(resolved.error()), kErrNoProvider));
  }
  return resolved;
}

Result<RecordPtr> AuthorizedCall::login(const ContextPtr& context, const Handle& handle,
                                        CallSetup& setup) {
  auto stored = store_.get(context, handle.str());
  if (!stored) {
    // An absent record gets its own sentinel because a login mends it, which a failed read does
    // not promise.
    if (stored.error().is(vault::kErrNotFound)) {
      return fail(marked(fmt::format("no account for {}", handle.str()), std::move(stored.error()),
                         kErrNoAccount));
    }
    std::string message = "store get: " + stored.error().message();
    return fail(marked(std::move(message), std::move(stored.error()), kErrStoreRead));
  }
  // Assigned on each successful read, so a reused setup does not keep the list of an earlier call.
  setup.missing = lacking(*stored, setup.scopes);
  if (!setup.missing.empty()) {
    return fail(Error(fmt::format("missing scope(s): {}", fmt::join(setup.missing, ",")))
                    .mark(kErrMissingScope));
  }
  return std::make_shared<const vault::TokenRecord>(std::move(*stored));
}

Result<net::Response> AuthorizedCall::attempt(const ContextPtr& context, net::Request& request,
                                              const std::string& accessToken, CallSetup& setup,
                                              bool retryable) {
  std::string bearer = "Bearer " + accessToken;
  // The first attempt inserts the header, the second overwrites its value, so the retry does not
  // send two. This relies on `prepare` leaving Authorization at the front.
  if (retryable) {
    request.headers.emplace(request.headers.begin(), "Authorization", std::move(bearer));
  } else {
    request.headers.front().second = std::move(bearer);
  }
  if (setup.prepare) setup.prepare(request, retryable);
  auto response = http_.send(context, request);
  if (!response) {
    std::string message = response.error().message();
    return fail(marked(std::move(message), std::move(response.error()), kErrTransport));
  }
  return response;
}

Result<net::Response> AuthorizedCall::send(const ContextPtr& context, const Handle& handle,
                                           net::Request& request, CallSetup& setup) {
  ProviderPtr provider = EQO_TRY(resolve(handle));
  RecordPtr record = EQO_TRY(login(context, handle, setup));
  if (setup.beforeSend) EQO_CHECK(setup.beforeSend());

  auto refreshed = tokens_.refresh(context, *provider, record, false);
  if (!refreshed) return fail(refreshFailure(std::move(refreshed.error())));
  auto response = EQO_TRY(attempt(context, request, refreshed->grant.accessToken, setup, true));
  if (response.status != 401) return response;

  // Starts from the record of the first grant, not from `record`: the first refresh may already
  // have replaced it.
  auto again = tokens_.refresh(context, *provider, refreshed->grant.record, true);
  if (!again) {
    std::string message = "refresh after 401: " + again.error().message();
    // Carries kErrRefreshFailed beneath kErrUnauthorized; sendProblem tests the outer one first.
    return fail(
        marked(std::move(message), refreshFailure(std::move(again.error())), kErrUnauthorized));
  }
  // Without a `rewind` the request is sent again as it stands.
  if (setup.rewind && !setup.rewind()) return fail(Error(kErrBodyNotReplayable));
  response = EQO_TRY(attempt(context, request, again->grant.accessToken, setup, false));
  if (response.status == 401) return fail(Error("401 after refresh").mark(kErrUnauthorized));
  return response;
}

Result<net::Response> AuthorizedCall::send(const ContextPtr& context, std::string_view handleText,
                                           net::Request& request, CallSetup& setup) {
  auto handle = parseHandle(handleText);
  if (!handle) {
    std::string message = handle.error().message();
    return fail(marked(std::move(message), std::move(handle.error()), kErrBadHandle));
  }
  // Caught here, an unknown provider is a bad handle; left to resolve, it would come back as
  // kErrNoProvider.
  if (auto known = validateProvider(handle->provider, handle->label, &providers_); !known) {
    std::string message = known.error().message();
    return fail(marked(std::move(message), std::move(known.error()), kErrBadHandle));
  }
  return send(context, *handle, request, setup);
}

}  // namespace eqo::provider
