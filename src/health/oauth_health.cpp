/*
 * Turns stored logins and checkable identities into reports with a verdict, its evidence and,
 * where one is known, a command that fixes it. For a login, checkOAuthHealth goes through stages
 * that each need the one before: resolve the provider, force a refresh, ask the identity endpoint
 * with the new access token, and compare that account with the one the record is bound to. The
 * verdict starts as unknown and changes only when a stage really settles it. checkAllHealth takes
 * the handles one after another.
 */
#include "health/oauth_health.hpp"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "provider/same_account.hpp"
#include "util/json_member.hpp"

namespace eqo::health {
namespace {

constexpr auto kIdentityHealthTimeout = std::chrono::seconds(10);

// Shared by the refresh and the identity request of one login: if the refresh takes 12 seconds, 3
// are left to name the account.
constexpr auto kHealthCheckTimeout = std::chrono::seconds(15);

// These are the OAuth error codes by which a token endpoint turns down the grant or the client.
// Other text, such as a timeout, says nothing about the token and must not become token_expired.
bool refreshRejected(const std::string& text) {
  for (const char* code : {"invalid_grant", "invalid_client", "unauthorized_client"}) {
    if (text.find(code) != std::string::npos) return true;
  }
  return false;
}

// Both fallbacks end in an empty string: the first covers a failed read, the second a member
// without a value.
std::string stringMember(const nlohmann::json& object, const char* key) {
  return optionalMember<std::string>(object, key).value_or(std::nullopt).value_or("");
}
}  // namespace

Json toJson(const HealthReport& report) {
  Json j = Json::object();
  j["handle"] = report.handle;
  j["health"] = report.health;
  j["evidence"] = report.evidence;
  if (!report.fix.empty()) j["fix"] = report.fix;
  return j;
}

HealthReport fromIdentityReport(const identity::Report& report) {
  return {report.handle, std::string(identity::toString(report.health)), report.evidence,
          report.fix};
}

Result<std::string> liveAccount(const ContextPtr& context, net::HttpClient& http,
                                const provider::Endpoints& endpoints,
                                const std::string& providerName, const std::string& accessToken) {
  net::Request request;
  if (providerName == "ms") {
    request.url = endpoints.graphBase + "/v1.0/me?$select=userPrincipalName,mail";
  } else if (providerName == "google") {
    request.url = endpoints.googleUserinfoURL();
  } else {
    return failf("no identity endpoint for {}", providerName);
  }
  request.headers.emplace_back("Authorization", "Bearer " + accessToken);
  auto response = EQO_TRY(http.send(context, request));
  if (response.status != 200) {
    return failf("{} identity endpoint: HTTP {}", providerName, response.status);
  }
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()));
  }
  if (body.is_object()) {
    // Google answers with email. Microsoft Graph may give a null mail, in which case
    // userPrincipalName names the account.
    for (const char* key : {"email", "mail", "userPrincipalName"}) {
      if (std::string value = stringMember(body, key); !value.empty()) return value;
    }
  }
  return failf("{} identity endpoint returned no account", providerName);
}

HealthReport checkOAuthHealth(const ContextPtr& context, const OAuthHealthDeps& deps,
                              const vault::TokenRecord& record) {
  const std::string handle = record.handleString();
  HealthReport report{handle, "unknown", "", ""};
  auto provider = deps.providers.resolve(record.provider, record.label);
  if (!provider) {
    report.evidence = provider.error().message();
    return report;
  }
  // Without a refresh token the forced refresh below has nothing to send, so the verdict is
  // reached without it.
  if (record.refreshToken.empty()) {
    report.health = "token_expired";
    report.evidence = "no refresh token stored; the handle cannot renew itself";
    report.fix = "eqo repair " + handle;
    return report;
  }

  auto bounded = Context::withTimeout(context, kHealthCheckTimeout);
  // A forced refresh goes to the token endpoint whatever the stored expiry
  // says: only the provider can tell whether the refresh token still works.
  // A write-back failure does not change the verdict.
  auto refreshed = deps.tokens.refresh(
      bounded, **provider, std::make_shared<const vault::TokenRecord>(record), /*force=*/true);
  if (!refreshed) {
    const std::string text = refreshed.error().message();
    if (refreshRejected(text)) {
      report.health = "token_expired";
      report.evidence = fmt::format("refresh rejected by {}: {}", record.provider, text);
      report.fix = "eqo repair " + handle;
    } else {
      report.evidence = "refresh could not complete (not a verdict on the token): " + text;
    }
    return report;
  }

  // Asks with the access token just received, not the stored one, so the answer shows which
  // account the refresh token leads to.
  auto live = liveAccount(bounded, deps.http, deps.providers.endpoints(), record.provider,
                          refreshed->grant.accessToken);
  if (!live) {
    report.evidence = fmt::format("refresh accepted, but the account could not be confirmed: {}",
                                  live.error().message());
    return report;
  }
  // An accepted refresh proves only that the token works; this comparison shows whether it belongs
  // to the account the handle stands for.
  if (provider::sameAccount(*live, record.subject)) {
    report.health = "ok";
    report.evidence =
        fmt::format("refresh accepted by {} just now; token belongs to {}", record.provider, *live);
    return report;
  }
  report.health = "wrong_account";
  report.evidence = fmt::format(
      "bound to {}, but the token belongs to {} \xE2\x80\x94 reads and sends go to the wrong "
      "account",
      record.subject, *live);
  report.fix =
      fmt::format("eqo login {} --force   (pick {} in the browser)", handle, record.subject);
  return report;
}

std::vector<HealthReport> checkAllHealth(const ContextPtr& context, const OAuthHealthDeps& deps,
                                         const std::vector<vault::TokenRecord>& logins,
                                         const identity::Registry& identities, TimePoint started) {
  std::vector<HealthReport> reports;
  for (const auto& record : logins) reports.push_back(checkOAuthHealth(context, deps, record));
  for (const auto& adapter : identities.all()) {
    // HealthChecker is an optional companion of Adapter; an adapter without it adds no report.
    auto* checker = dynamic_cast<identity::HealthChecker*>(adapter.get());
    if (checker == nullptr) continue;
    for (const auto& label : adapter->labels()) {
      // Each label gets a new limit, so a slow one does not use up the time of the next.
      auto bounded = Context::withTimeout(context, kIdentityHealthTimeout);
      reports.push_back(fromIdentityReport(checker->health(bounded, label, started)));
    }
  }
  return reports;
}

}  // namespace eqo::health
