/*
 * Lists stored logins and external identities as tables or JSON, with a health report when
 * checking is asked for. The logins are loaded and sorted once, then passed to the JSON or the
 * text printer. Both printers get identity rows from the health module and share one helper for
 * the health reports. The row builder for a single login is public, so the shape of an account
 * object is defined in one place.
 */
#include "cli/health/accounts_command.hpp"

#include <algorithm>
#include <memory>
#include <tuple>

#include "cli/core/command_error.hpp"
#include "health/identity_rows.hpp"
#include "health/seconds_until.hpp"
#include "util/rfc3339.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

// Empty fields stay in the object as empty strings, so the set of keys is the same for all rows.
Json toJson(const health::IdentityRow& row) {
  Json j = Json::object();
  j["handle"] = row.handle;
  j["shape"] = row.shape;
  j["owner"] = row.owner;
  j["state"] = row.state;
  j["detail"] = row.detail;
  j["tool"] = row.tool;
  j["tool_from"] = row.toolFrom;
  return j;
}

// Reads the clock anew, so the health checks may see a slightly later time than the one printJson
// used for expires_in_seconds.
std::vector<health::HealthReport> healthReports(const ContextPtr& context, const AccountsDeps& deps,
                                                const std::vector<vault::TokenRecord>& logins) {
  return health::checkAllHealth(context, {deps.providers, deps.tokens, deps.http}, logins,
                                deps.identities, deps.clock.now());
}

void printAccountsTable(std::ostream& out, const std::vector<vault::TokenRecord>& logins) {
  // One login with a tenant is enough to add the column for the whole table. With tenants "" and
  // "acme", the rows show "-" and "acme"; with both empty the column is gone. Header and rows test
  // this same flag so that their widths agree.
  bool tenants = std::any_of(logins.begin(), logins.end(),
                             [](const auto& record) { return !record.tenant.empty(); });
  std::vector<std::vector<std::string>> rows;
  if (tenants) {
    rows.push_back({"PROVIDER", "LABEL", "EMAIL", "TENANT", "STORED"});
  } else {
    rows.push_back({"PROVIDER", "LABEL", "EMAIL", "STORED"});
  }
  for (const auto& record : logins) {
    if (tenants) {
      rows.push_back({record.provider, record.label, record.subject,
                      record.tenant.empty() ? "-" : record.tenant, "keychain"});
    } else {
      rows.push_back({record.provider, record.label, record.subject, "keychain"});
    }
  }
  out << renderTable(rows);
}

void printIdentityTable(std::ostream& out, const std::vector<health::IdentityRow>& identities) {
  std::vector<std::vector<std::string>> rows{{"HANDLE", "OWNER", "RUNS", "STATE", "DETAIL"}};
  for (const auto& row : identities) {
    // The tool itself wins, then the place it comes from, then "-" when both are empty.
    std::string runs = !row.tool.empty() ? row.tool : !row.toolFrom.empty() ? row.toolFrom : "-";
    rows.push_back({row.handle, row.owner, runs, row.state, row.detail});
  }
  out << renderTable(rows);
}

void printHealthTable(std::ostream& out, const std::vector<health::HealthReport>& reports) {
  std::vector<std::vector<std::string>> rows{{"HANDLE", "HEALTH", "EVIDENCE", "FIX"}};
  for (const auto& report : reports) {
    rows.push_back(
        {report.handle, report.health, report.evidence, report.fix.empty() ? "-" : report.fix});
  }
  out << renderTable(rows);
}

Result<> printJson(const ContextPtr& context, const AccountsDeps& deps,
                   const AccountsOptions& options, const std::vector<vault::TokenRecord>& logins) {
  // One reading serves all logins, so their remaining seconds are measured from the same moment.
  const TimePoint now = deps.clock.now();
  Json accounts = Json::array();
  for (const auto& record : logins) accounts.push_back(accountJson(record, deps.providers, now));
  // Without --check the document is a bare array of accounts and identities are left out. With
  // --check it becomes an object with accounts, identities and health, so consumers must expect
  // two shapes.
  if (!options.check) {
    writeJSON(deps.io.out, accounts);
    return {};
  }
  Json identities = Json::array();
  // The literal true matches options.check, which must be set once the early return above has been
  // passed.
  for (const auto& row : health::identityRows(context, deps.identities, true)) {
    identities.push_back(toJson(row));
  }
  Json health = Json::array();
  for (const auto& report : healthReports(context, deps, logins)) health.push_back(toJson(report));
  Json document = Json::object();
  document["accounts"] = std::move(accounts);
  document["identities"] = std::move(identities);
  document["health"] = std::move(health);
  writeJSON(deps.io.out, document);
  return {};
}

Result<> printText(const ContextPtr& context, const AccountsDeps& deps,
                   const AccountsOptions& options, const std::vector<vault::TokenRecord>& logins) {
  auto identities = health::identityRows(context, deps.identities, options.check);
  std::ostream& out = deps.io.out;
  // This ends the listing before the health step, so --check with nothing stored or configured
  // prints just the hint.
  if (logins.empty() && identities.empty()) {
    out << "No accounts. Run: eqo login <provider>:<label>\n";
    return {};
  }
  if (!logins.empty()) printAccountsTable(out, logins);
  if (!identities.empty()) {
    // The blank line is a separator between two tables, so it is skipped when the identity table
    // comes first. The health table always follows at least one table and needs no such test.
    if (!logins.empty()) out << "\n";
    printIdentityTable(out, identities);
  }
  if (options.check) {
    out << "\n";
    printHealthTable(out, healthReports(context, deps, logins));
  }
  return {};
}

}  // namespace

Json accountJson(const vault::TokenRecord& record, const provider::Registry& providers,
                 TimePoint now) {
  Json j = Json::object();
  j["provider"] = record.provider;
  j["label"] = record.label;
  j["handle"] = record.handleString();
  j["email"] = record.subject;
  // An empty tenant or scope list becomes null, which keeps the key present for consumers.
  j["tenant"] = record.tenant.empty() ? Json(nullptr) : Json(record.tenant);
  j["stored"] = "keychain";
  j["scopes"] = record.scopes.empty() ? Json(nullptr) : Json(record.scopes);
  j["expires_at"] = formatRFC3339(record.expiresAt);
  j["expires_in_seconds"] = health::secondsUntil(record.expiresAt, now);
  // A login whose provider is not registered is still listed, just without refresh_policy.
  if (auto provider = providers.get(record.provider)) {
    provider::RefreshPolicy policy = (*provider)->refreshPolicy();
    Json p = Json::object();
    // count() drops the unit, so the key names hold true only while the policy durations are kept
    // in seconds.
    p["access_token_lifetime_seconds"] = policy.accessTokenLifetime.count();
    p["refresh_token_ttl_seconds"] = policy.refreshTokenTTL.count();
    p["description"] = policy.description;
    j["refresh_policy"] = std::move(p);
  }
  return j;
}

Result<std::vector<vault::TokenRecord>> sortedLogins(const ContextPtr& context,
                                                     vault::Store& store) {
  auto logins = store.list(context);
  if (!logins) return fail(logins.error());
  // std::tie compares by reference, so no strings are copied: a:z sorts before b:a because the
  // label matters only when providers are equal.
  std::sort(logins->begin(), logins->end(), [](const auto& a, const auto& b) {
    return std::tie(a.provider, a.label) < std::tie(b.provider, b.label);
  });
  // The vector is an lvalue inside the Result, so without the move it would be copied.
  return std::move(*logins);
}

Result<> runAccounts(const ContextPtr& context, const AccountsDeps& deps,
                     const AccountsOptions& options, const std::vector<std::string>&) {
  auto logins = sortedLogins(context, deps.store);
  // A listing failure is classed as a network error, not as a user error.
  if (!logins) return fail(netErr("store list: {}", logins.error().message()));
  if (options.json) return printJson(context, deps, options, *logins);
  return printText(context, deps, options, *logins);
}

void addAccountsCommand(CommandTree& tree, AccountsDeps deps) {
  auto options = std::make_shared<AccountsOptions>();
  // AccountsDeps is all references: this copy duplicates no service, and the referenced objects
  // must outlive the command tree.
  auto shared = std::make_shared<AccountsDeps>(deps);
  CLI::App& command =
      tree.add(tree.root(), "accounts", "List stored accounts.", noArgs(),
               [shared, options](const ContextPtr& context, const Invocation& call) {
                 return runAccounts(context, *shared, *options, call.args);
               });
  command.add_flag("--json", options->json, "emit JSON array to stdout");
  command.add_flag("--check", options->check,
                   "verify every handle: refresh OAuth tokens and check WhatsApp freshness, with "
                   "evidence");
  tree.setExamples(command,
                   "  eqo accounts\n  eqo accounts --check\n  eqo accounts --check --json\n");
}

}  // namespace eqo::cli
