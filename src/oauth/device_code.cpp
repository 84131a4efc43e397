/*
 * Signs a user in with the OAuth device flow. run obtains a device code, shows the address and
 * user code on err_, and passes the decoded authorization to poll. poll repeats the token request
 * until the server hands out tokens or refuses for good, a request fails, or the time runs out.
 * The waits between requests go through pause_, which returns false to stop the polling.
 */
#include "oauth/device_code.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/request_body.hpp"

namespace eqo::oauth {
namespace {

// Bounds the device code request; polling takes its limit from expires_in.
constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr auto kDefaultInterval = std::chrono::seconds(5);
constexpr auto kSlowDownStep = std::chrono::seconds(5);
// Longer lifetimes or intervals than this are not believed.
constexpr std::int64_t kLongestWait = 24 * 60 * 60;
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

std::string joined(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

// A member of another type reads as absent, so a numeric device_code is reported as missing.
std::string stringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 0 stands for a value that is absent, not an integer or negative; the callers give it its
// meaning. Larger values are capped, so 100000 becomes 86400.
std::chrono::seconds secondsMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::chrono::seconds(0);
  // Unsigned values need their own branch: one above the int64 range would turn negative in the
  // signed read and be clamped to 0, which poll takes as no time limit.
  if (it->is_number_unsigned()) {
    return std::chrono::seconds(std::min<std::uint64_t>(it->get<std::uint64_t>(), kLongestWait));
  }
  return std::chrono::seconds(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, kLongestWait));
}

Result<DeviceAuthorization> decodeAuthorization(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  // A discarded parse result is not an object either, so this also catches invalid JSON.
  if (!parsed.is_object()) return failf("decode device authorization: not a JSON object");
  DeviceAuthorization authorization;
  authorization.deviceCode = stringMember(parsed, "device_code");
  authorization.userCode = stringMember(parsed, "user_code");
  authorization.verificationURI = stringMember(parsed, "verification_uri");
  // Older Microsoft endpoints spell it verification_url.
  if (authorization.verificationURI.empty()) {
    authorization.verificationURI = stringMember(parsed, "verification_url");
  }
  for (auto [name, value] : {std::pair{"device_code", &authorization.deviceCode},
                             std::pair{"user_code", &authorization.userCode},
                             std::pair{"verification_uri", &authorization.verificationURI}}) {
    // Only these three are required. Without expires_in, polling is bounded by the caller's
    // context alone.
    if (value->empty()) return failf("decode device authorization: missing {}", name);
  }
  authorization.expiresIn = secondsMember(parsed, "expires_in");
  authorization.interval = secondsMember(parsed, "interval");
  // An interval of 0 would send the polls back to back.
  if (authorization.interval.count() == 0) authorization.interval = kDefaultInterval;
  return authorization;
}

}  // namespace

Result<DeviceAuthorization> requestDeviceCode(net::HttpClient& http, const ContextPtr& context,
                                              const DeviceFlowConfig& config) {
  net::Request request;
  request.method = "POST";
  request.url = config.deviceAuthorizationURL;
  // The scopes travel as one blank-separated field; the form encoding turns "openid email" into
  // "openid+email".
  net::setFormBody(request,
                   {{"client_id", config.endpoint.clientID}, {"scope", joined(config.scopes)}});
  request.headers.emplace_back("Accept", "application/json");
  auto response = http.send(Context::withTimeout(context, kRequestLimit), request);
  if (!response) return fail(wrapf(response.error(), "device authorization request failed"));
  if (response->status >= 400) {
    // The server's own error text is preferred; a body that does not parse as one leaves just the
    // status.
    if (auto answer = parseErrorAnswer(response->body)) {
      return failf("device authorization error: {}: {}", answer->error, answer->description);
    }
    return failf("device authorization http {}", response->status);
  }
  return decodeAuthorization(response->body);
}

DeviceFlow::DeviceFlow(net::HttpClient& http, std::ostream& err, Pause pause)
    : http_(http), err_(err), pause_(std::move(pause)) {}

bool DeviceFlow::waitOnContext(const ContextPtr& context, std::chrono::seconds interval) {
  // Inverted to suit poll, which reads true as go on and false as stop.
  return !context->waitFor(interval);
}

Result<TokenResponse> DeviceFlow::run(const ContextPtr& context, const DeviceFlowConfig& config) {
  auto authorization = EQO_TRY(requestDeviceCode(http_, context, config));
  // Flushed because poll blocks next, and the user has to see the code before it runs out.
  err_ << fmt::format(
              "\nTo sign in, open this address in a browser on any device:\n\n  {}\n\n"
              "and enter the code {}\n\n",
              authorization.verificationURI, authorization.userCode)
       << std::flush;
  return poll(context, config, authorization);
}

Result<TokenResponse> DeviceFlow::poll(const ContextPtr& context, const DeviceFlowConfig& config,
                                       const DeviceAuthorization& authorization) {
  // Past the code's lifetime no answer can be a success any more.
  ContextPtr polling = authorization.expiresIn.count() > 0
                           ? Context::withTimeout(context, authorization.expiresIn)
                           : context;
  auto expired = [&]() -> Result<TokenResponse> {
    // The caller's context is asked first, so that its cancellation or deadline is not reported as
    // an expired code.
    if (auto err = context->err()) return fail(std::move(*err));
    return fail(
        Error::withCause("the device code expired before the sign-in was completed (expired_token)",
                         Error(kErrDeviceCodeExpired)));
  };
  const std::map<std::string, std::string> form{{"grant_type", kDeviceCodeGrant},
                                                {"client_id", config.endpoint.clientID},
                                                {"device_code", authorization.deviceCode}};
  std::chrono::seconds interval = authorization.interval;
  for (;;) {
    // The pause comes before the request, so the first poll goes out one interval after the code
    // is shown.
    if (!pause_(polling, interval)) return expired();
    auto response = postTokenForm(http_, polling, config.endpoint.tokenURL, form);
    if (!response) {
      // A request cut off by the end of polling is reported as expiry or cancellation, not as a
      // transport error. Any other failed request ends the sign-in without another try.
      if (polling->done()) return expired();
      return fail(response.error());
    }
    if (response->status < 400) return decodeTokenResponse(response->body);
    auto answer = parseErrorAnswer(response->body);
    // An unreadable answer gives an empty text, which matches no case below and ends in
    // tokenEndpointError.
    const std::string error = answer ? answer->error : "";
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      // The longer interval stays for all later polls: from 5 seconds, two slow_down answers lead
      // to 15.
      interval += kSlowDownStep;
      continue;
    }
    if (error == "expired_token") return expired();
    // Microsoft endpoints answer authorization_declined where the standard has access_denied.
    if (error == "access_denied" || error == "authorization_declined") {
      return fail(Error::withCause(fmt::format("the sign-in was declined ({})", error),
                                   Error(kErrDeviceCodeDenied)));
    }
    return fail(tokenEndpointError(response->status, response->body));
  }
}

}  // namespace eqo::oauth
