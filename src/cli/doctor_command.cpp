/*
 * Collects a list of check results and reports it as a table or as JSON. runChecks goes through
 * the config, the credential store, the stored logins, providers without a login and the external
 * identities. A failed stage adds a row and does not end the run, so one report covers them all.
 * The status strings tie the parts together: the checks write them, and runDoctor counts "fail"
 * and "warn" to fill the summary and choose the result.
 */
#include "cli/doctor_command.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "cli/command_error.hpp"
#include "config/config.hpp"
#include "util/json_output.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kDoctorLong =
    "Validate everything eqo needs to work, in one command.\n\n"
    "Read-only: never refreshes a token, never pairs anything, never writes. Exits\n"
    "non-zero if any check FAILED; warnings do not fail the run.";

// From this much remaining time upwards the report rounds to minutes; below it, to seconds.
constexpr auto kSoonExpiry = std::chrono::minutes(5);

// What the user can do about a store that cannot be listed. The keyring
// conditions get their own advice: on Linux the master key lives in the
// Secret Service, which is either locked or not running at all.
std::string storeFailure(const Error& error) {
  const std::string text = error.message();
  if (error.is(vault::kErrKeychainLocked)) {
    return text +
           ". The keyring that holds eqo's master key is locked \xE2\x80\x94 unlock your keyring "
           "(log in to your desktop session) and re-run";
  }
  if (error.is(vault::kErrKeychainUnavailable)) {
    return text +
           ". No Secret Service is running \xE2\x80\x94 start gnome-keyring (or another Secret "
           "Service) or set EQO_MASTER_KEY, then re-run";
  }
  return text +
         ". On macOS this is usually the keychain denying access \xE2\x80\x94 unlock it "
         "and re-run";
}

// Gives one row per stored login. The tests run from lasting problems to passing ones and the
// first hit returns, so an expired token is reported only if the provider resolves and a refresh
// token exists.
CheckResult checkLogin(const DoctorDeps& deps, const vault::TokenRecord& record, TimePoint now) {
  const std::string handle = record.handleString();
  CheckResult check{"oauth", handle, "ok", ""};
  auto provider = deps.providers.resolve(record.provider, record.label);
  if (!provider) {
    check.status = "fail";
    // Only a missing client for this label can be cured by setup, so only that error gets the
    // command to run; other errors show their own text.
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
  // An unset expiry counts as expired, and so does one equal to now. This is just a warning,
  // because the refresh token tested above can renew the access token.
  if (isZeroTime(record.expiresAt) || record.expiresAt <= now) {
    check.status = "warn";
    check.detail = "access token expired; the next `eqo call` refreshes it automatically";
    return check;
  }
  Duration left = record.expiresAt - now;
  // Exactly five minutes still takes the first branch. With 7m40s left the row says 8 minutes,
  // while 4m10s is given to the second. Both branches keep the status "ok".
  if (left >= kSoonExpiry) {
    check.detail = "valid for " + formatDuration(roundDuration(left, std::chrono::minutes(1)));
  } else {
    check.detail = fmt::format("expires in {}; refreshes on next use",
                               formatDuration(roundDuration(left, std::chrono::seconds(1))));
  }
  return check;
}

// Maps a probe state to a report status. A state the switch does not list reaches the final return
// and counts as "ok", so a new failing state has to be added here.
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

void checkIdentities(const ContextPtr& context, const DoctorDeps& deps,
                     std::vector<CheckResult>& checks) {
  // "skip" rows, here and for adapters without labels, appear in the report but count as neither
  // failures nor warnings.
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
      // An error from the probe itself takes precedence, and the state is then not consulted.
      if (probed.error) {
        checks.push_back({"identity", handle, "fail", probed.error->message()});
      } else {
        checks.push_back(
            {"identity", handle, probeStatus(probed.status.state), probed.status.detail});
      }
    }
  }
}

Json toJson(const CheckResult& check) {
  Json j = Json::object();
  j["area"] = check.area;
  j["name"] = check.name;
  j["status"] = check.status;
  j["detail"] = check.detail;
  return j;
}

}  // namespace

// Rounds to the nearest multiple of `unit`, with halves going away from zero. With a unit of one
// minute, 7m29s gives 7m and 7m30s gives 8m; -90s gives -2m.
Duration roundDuration(Duration d, Duration unit) {
  // Returns the value as it is, which also keeps a zero unit away from the modulo below.
  if (unit <= Duration::zero()) return d;
  Duration r = d % unit;
  if (d < Duration::zero()) {
    // The remainder has the sign of `d`, so it is made positive here and the half test works as in
    // the branch for positive values.
    r = -r;
    if (r + r < unit) return d + r;
    return d - unit + r;
  }
  if (r + r < unit) return d - r;
  return d + unit - r;
}

std::vector<CheckResult> runChecks(const ContextPtr& context, const DoctorDeps& deps) {
  std::vector<CheckResult> checks;
  auto loaded = config::load(deps.configPath);
  if (loaded) {
    checks.push_back({"config", "load", "ok", "parsed"});
  } else {
    checks.push_back(
        {"config", "load", "fail",
         loaded.error().message() + ". Fix or remove the file, then re-run `eqo setup`"});
  }

  std::vector<vault::TokenRecord> logins;
  // A null store or a failed listing leaves `logins` empty, so the login loop below adds no rows.
  if (deps.store == nullptr) {
    checks.push_back({"store", "open", "fail", "no credential store configured"});
  } else if (auto listed = deps.store->list(context); !listed) {
    checks.push_back({"store", "open", "fail", storeFailure(listed.error())});
  } else {
    logins = std::move(*listed);
    checks.push_back({"store", "open", "ok", fmt::format("{} stored account(s)", logins.size())});
  }

  // Makes the row order depend on the handles alone, not on the order in which the store lists
  // them.
  std::sort(logins.begin(), logins.end(),
            [](const auto& a, const auto& b) { return a.handleString() < b.handleString(); });
  // Read once, so that all logins are judged against the same moment.
  const TimePoint now = deps.clock.now();
  std::set<std::string> providersWithLogin;
  for (const auto& record : logins) {
    checks.push_back(checkLogin(deps, record, now));
    providersWithLogin.insert(record.provider);
  }

  // Left out when the config did not load; its failure is already in the report. Otherwise a
  // provider gets a warning only if none of its labels has a login.
  if (loaded) {
    for (const auto& name : deps.providers.names()) {
      if (providersWithLogin.contains(name)) continue;
      checks.push_back(
          {"oauth", name, "warn",
           fmt::format("provider known but no account stored. Run: eqo login {}:<label>", name)});
    }
  }

  checkIdentities(context, deps, checks);
  return checks;
}

Result<> runDoctor(const ContextPtr& context, const DoctorDeps& deps, bool json) {
  auto checks = runChecks(context, deps);
  // Compares the exact text, so a check with a misspelled status would be missing from both totals
  // and could not fail the run.
  auto count = [&checks](const char* status) {
    return std::count_if(checks.begin(), checks.end(),
                         [status](const CheckResult& check) { return check.status == status; });
  };
  const auto failures = count("fail");
  const auto warnings = count("warn");

  if (json) {
    Json report = Json::object();
    Json list = Json::array();
    for (const auto& check : checks) list.push_back(toJson(check));
    report["checks"] = std::move(list);
    report["failures"] = failures;
    report["warnings"] = warnings;
    writeJSON(deps.io.out, report);
  } else {
    std::vector<std::vector<std::string>> rows{{"AREA", "CHECK", "STATUS", "DETAIL"}};
    for (const auto& check : checks) {
      rows.push_back({check.area, check.name, check.status, check.detail});
    }
    deps.io.out << renderTable(rows)
                << fmt::format("\n{} check(s): {} failure(s), {} warning(s)\n", checks.size(),
                               failures, warnings);
  }
  // Buffered output may fail only when it is written out, so the flush has to come before the
  // stream is tested.
  deps.io.out.flush();
  if (!deps.io.out) return failf("write report: output stream failed");
  // Comes after the report is printed, so the user sees the rows behind the exit status. Warnings
  // alone still return success.
  if (failures > 0) return fail(userErr("{} check(s) failed", failures));
  return {};
}

void addDoctorCommand(CommandTree& tree, DoctorDeps deps) {
  auto json = std::make_shared<bool>(false);
  // The handler runs after this function returns, so its closure shares ownership of the
  // dependencies and of the flag that the parser fills in.
  auto shared = std::make_shared<DoctorDeps>(std::move(deps));
  CLI::App& command =
      tree.add(tree.root(), "doctor",
               "Check config, credential store, OAuth handles, and external identities.", noArgs(),
               [shared, json](const ContextPtr& context, const Invocation&) {
                 return runDoctor(context, *shared, *json);
               });
  tree.setLongHelp(command, kDoctorLong);
  command.add_flag("--json", *json, "emit the report as JSON");
}

}  // namespace eqo::cli
