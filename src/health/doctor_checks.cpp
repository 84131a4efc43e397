#include "health/doctor_checks.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "config/config.hpp"
#include "identity/resolver.hpp"
#include "util/duration.hpp"

namespace eqo::health {
namespace {

// Decides only how the remaining time is worded; the status is ok on both sides of it.
constexpr auto kSoonExpiry = std::chrono::minutes(5);

// What the user can do about a store that cannot be listed. The keyring
// conditions get their own advice: on Linux the master key lives in the
// Secret Service, which is either locked or not running at all.
std::string storeFailure(const Error& error) {
  const std::string text = error.message();
  if (error.is(vault::kErrStoreKeyringLocked)) {
    return text +
           ". The keyring that holds eqo's master key is locked \xE2\x80\x94 unlock your keyring "
           "(log in to your desktop session) and re-run";
  }
  if (error.is(vault::kErrStoreKeyringUnavailable)) {
    return text +
           ". No Secret Service is running \xE2\x80\x94 start gnome-keyring (or another Secret "
           "Service) or set EQO_MASTER_KEY, then re-run";
  }
  return text +
         ". On macOS this is usually the keychain denying access \xE2\x80\x94 unlock it "
         "and re-run";
}

// The first test that applies decides. A missing provider or refresh token is a fail because the
// user must act; an expired access token is only a warn, because the refresh token checked just
// before can replace it.
CheckResult checkLogin(const CheckDeps& deps, const vault::TokenRecord& record, TimePoint now) {
  const std::string handle = record.handleString();
  CheckResult check{"oauth", handle, "ok", ""};
  auto provider = deps.providers.resolve(record.provider, record.label);
  if (!provider) {
    check.status = "fail";
    check.detail = provider.error().is(provider::kErrNotConfiguredForLabel)
                       ? fmt::format(
                             "stored, but no OAuth client is configured. Run: eqo setup {} "
                             "--label {}",
                             record.provider, record.label)
                       : provider.error().message();
    return check;
  }
  if (record.refreshToken.empty()) {
    check.status = "fail";
    check.detail = fmt::format(
        "no refresh token \xE2\x80\x94 this handle cannot renew itself. Run: eqo login {} --force",
        handle);
    return check;
  }
  // An unset expiry is treated as expired, since nothing shows the token is still valid.
  if (isZeroTime(record.expiresAt) || record.expiresAt <= now) {
    check.status = "warn";
    check.detail = "access token expired; the next `eqo call` refreshes it automatically";
    return check;
  }
  Duration left = record.expiresAt - now;
  // With 42 minutes 10 seconds left the detail is rounded to whole minutes; with 4 minutes 10
  // seconds it is rounded to seconds and mentions the refresh. Exactly five minutes takes the
  // first branch.
  if (left >= kSoonExpiry) {
    check.detail = "valid for " + formatDuration(roundDuration(left, std::chrono::minutes(1)));
  } else {
    check.detail = fmt::format("expires in {}; refreshes on next use",
                               formatDuration(roundDuration(left, std::chrono::seconds(1))));
  }
  return check;
}

// Unknown counts as ok because an adapter may be unable to say more: the GitHub probe reports it
// even for a login gh knows, as it does not verify the token.
std::string probeStatus(identity::State state) {
  switch (state) {
    case identity::State::Dangling:
    case identity::State::Unpaired:
    case identity::State::ToolMissing:
      return "fail";
    case identity::State::Unsupported:
      return "warn";
    case identity::State::Unknown:
      return "ok";
  }
  return "ok";
}

// Only a managed directory that exists is checked: the tools in it get the
// user's tokens.
void checkManagedTools(const std::string& dir, std::vector<CheckResult>& checks) {
  std::error_code ignored;
  if (dir.empty() || !std::filesystem::is_directory(dir, ignored)) return;
  // Despite its name this is true while nothing has been refused. The directory is judged first,
  // then each executable in it, and the loop ends at the first refusal, whose message becomes the
  // single result.
  auto refused = identity::checkToolsDir(dir);
  for (std::filesystem::directory_iterator it(dir, ignored), end; refused && it != end;
       it.increment(ignored)) {
    if (identity::isExecutable(it->path().string())) {
      refused = identity::checkManagedTool(it->path().string());
    }
  }
  if (!refused) {
    checks.push_back({"tools", "managed", "fail", refused.error().message()});
  } else {
    checks.push_back({"tools", "managed", "ok", dir + " is yours and writable by no one else"});
  }
}

void checkIdentities(const ContextPtr& context, const CheckDeps& deps,
                     std::vector<CheckResult>& checks) {
  if (deps.identities == nullptr) {
    checks.push_back({"identity", "registry", "skip", "no identity registry"});
    return;
  }
  for (const auto& adapter : deps.identities->all()) {
    auto labels = adapter->labels();
    if (labels.empty()) {
      checks.push_back({"identity", adapter->name(), "skip",
                        fmt::format("no {}: bindings configured", adapter->name())});
      continue;
    }
    for (const auto& label : labels) {
      const std::string handle = adapter->name() + ":" + label;
      auto probed = adapter->probe(context, label);
      if (probed.error) {
        checks.push_back({"identity", handle, "fail", probed.error->message()});
      } else {
        checks.push_back(
            {"identity", handle, probeStatus(probed.status.state), probed.status.detail});
      }
    }
  }
}

}  // namespace

std::vector<CheckResult> runChecks(const ContextPtr& context, const CheckDeps& deps) {
  std::vector<CheckResult> checks;
  auto loaded = config::load(deps.configPath);
  if (loaded) {
    checks.push_back({"config", "load", "ok", "parsed"});
  } else {
    checks.push_back(
        {"config", "load", "fail",
         loaded.error().message() + ". Fix or remove the file, then re-run `eqo setup`"});
  }

  // Stays empty when there is no store or listing fails, so the login loop then adds nothing.
  std::vector<vault::TokenRecord> logins;
  if (deps.store == nullptr) {
    checks.push_back({"store", "open", "fail", "no credential store configured"});
  } else if (auto listed = deps.store->list(context); !listed) {
    checks.push_back({"store", "open", "fail", storeFailure(listed.error())});
  } else {
    logins = std::move(*listed);
    checks.push_back({"store", "open", "ok", fmt::format("{} stored account(s)", logins.size())});
  }

  // Sorted by handle so the report does not depend on the order in which the store lists its
  // records.
  std::sort(logins.begin(), logins.end(),
            [](const auto& a, const auto& b) { return a.handleString() < b.handleString(); });
  // One reading of the clock serves the whole loop, so the logins are judged against the same
  // moment.
  const TimePoint now = deps.clock.now();
  std::set<std::string> providersWithLogin;
  for (const auto& record : logins) {
    checks.push_back(checkLogin(deps, record, now));
    providersWithLogin.insert(record.provider);
  }

  // Left out when the configuration failed to load; its own fail line is then the thing to act on.
  if (loaded) {
    for (const auto& name : deps.providers.names()) {
      // One login under any label is enough to count the provider as used.
      if (providersWithLogin.contains(name)) continue;
      checks.push_back(
          {"oauth", name, "warn",
           fmt::format("provider known but no account stored. Run: eqo login {}:<label>", name)});
    }
  }

  checkManagedTools(deps.toolsDir, checks);
  checkIdentities(context, deps, checks);
  return checks;
}

}  // namespace eqo::health
