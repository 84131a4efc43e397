#include "contacts/api_call.hpp"

#include <fmt/format.h>

#include "net/http_url.hpp"
#include "provider/call_problem.hpp"

namespace eqo::contacts {
namespace {

Error worded(const provider::CallProblem& problem) {
  return Error(fmt::format("eqo call: {} ({})", problem.text, classSuffix(problem.failureClass)));
}

}  // namespace

Result<> callAuthorized(const ContextPtr& context, provider::AuthorizedCall& call,
                        const std::string& handle, const ApiRequest& request, std::string& body) {
  if (!EQO_TRY(net::isAbsoluteHttpURL(request.url))) {
    return fail(worded({FailureClass::User, "url must be absolute"}));
  }
  // The wording of a failure names the handle's parts.
  auto parsed = parseHandle(handle);
  if (!parsed) return fail(worded({FailureClass::User, parsed.error().message()}));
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
    const provider::SendCircumstances circumstances{
        timedOut, fmt::format("timeout after {}", formatDuration(request.timeout))};
    return fail(worded(provider::sendProblem(response.error(), *parsed, circumstances)));
  }
  if (auto problem = provider::statusProblem(response->status)) return fail(worded(*problem));
  return {};
}

}  // namespace eqo::contacts
