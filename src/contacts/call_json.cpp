#include "contacts/call_json.hpp"

#include "util/trim.hpp"

namespace eqo::contacts {
namespace {

constexpr std::size_t kBodyInError = 200;

}  // namespace

Result<Json> callJSON(const ContextPtr& context, Accounts& accounts, const std::string& handle,
                      const std::string& method, const std::string& url,
                      const std::optional<Json>& body) {
  ApiRequest request{.method = method, .url = url};
  if (body) request.body = body->dump();
  std::string answer;
  if (auto sent = accounts.call(context, handle, request, answer); !sent) {
    std::string_view trimmed = trimSpace(answer);
    // With no body to quote, the original error is passed on unchanged.
    if (trimmed.empty()) return fail(sent.error());
    std::string message =
        sent.error().message() + ": " + std::string(trimmed.substr(0, kBodyInError));
    // The original error stays attached as the cause, so callers can still examine it beneath the
    // longer message.
    return fail(Error::withCause(std::move(message), sent.error()));
  }
  try {
    return Json::parse(answer);
  } catch (const Json::exception& e) {
    return failf("decode {}: {}", url, e.what());
  }
}

}  // namespace eqo::contacts
