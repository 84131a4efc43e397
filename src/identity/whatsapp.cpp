/*
 * Turns a whatsapp:<label> into wacli invocations for one account, and judges that account from
 * what wacli prints. account maps the label to the wacli account that the other operations work
 * on. prepare, prepareReadOnly and prepareLogin return a Plan and leave starting it to the caller;
 * login and repair first ask lockHolder whether another process has the store. probe reports
 * whether the binding and pairing exist, while health looks at whether messages still arrive. The
 * runner may be null, and the methods that need it each have their own answer for that.
 */
#include "identity/whatsapp.hpp"

#include <ctime>

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "identity/errors.hpp"
#include "identity/refusal.hpp"
#include "util/json_member.hpp"
#include "util/local_time.hpp"
#include "util/quote.hpp"
#include "util/time_arithmetic.hpp"
#include "wacli/doctor.hpp"
#include "wacli/envelope.hpp"
#include "wacli/message_summary.hpp"

namespace eqo::identity {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;

constexpr const char* kWacliNotOnPath =
    "wacli is not on PATH. Run `task tools` in the eqo repo, or install wacli";
// health takes a syncer for running when its last activity is at most this old.
constexpr auto kRecentActivity = minutes(15);
// An incoming message up to this age is enough for health to call the account Ok.
constexpr auto kFreshMessage = hours(24);
// How many of the newest messages health samples for its share without content.
constexpr int kHealthMessages = 50;

std::string localMinute(TimePoint t) {
  return localMinutes(t);
}

}  // namespace

// Under an hour the age goes to the nearest minute, because 30 s are added before the truncating
// cast: 12m40s counts as 13 minutes. From an hour on both steps truncate: 47h59m gives 47h, 48h
// gives 2d, and 71h still gives 2d. A negative age, which health uses when it has no reference
// time, gives n/a.
std::string roundAge(Duration age) {
  if (age < Duration::zero()) return "n/a";
  if (age < hours(1)) {
    auto rounded = std::chrono::duration_cast<minutes>(age + std::chrono::seconds(30));
    return formatDuration(rounded);
  }
  auto wholeHours = std::chrono::duration_cast<hours>(age).count();
  if (wholeHours < 48) return fmt::format("{}h", wholeHours);
  return fmt::format("{}d", wholeHours / 24);
}

std::vector<std::string> WhatsApp::labels() const {
  return sortedLabels(bindings_, &config::IdentityConfig::account);
}

Result<std::string> WhatsApp::account(const std::string& label) const {
  return lookupSelector(name(), bindings_, &config::IdentityConfig::account, label);
}

Result<Tool> WhatsApp::probeStyleTool() const {
  return probeTool(resolver_.get(), runner_.get(), "wacli", kWacliNotOnPath);
}

Result<std::string> WhatsApp::toolPath() const {
  auto tool = EQO_TRY(probeStyleTool());
  return tool.path;
}

Result<Plan> WhatsApp::prepare(const ContextPtr&, const std::string& label,
                               const std::vector<std::string>& words) {
  if (words.empty()) return fail(Error(kErrNoCommand));
  std::string acct = EQO_TRY(account(label));
  if (baseName(words[0]) != "wacli") {
    return fail(Error(fmt::format("{}: whatsapp:{} routes wacli, got {}. WhatsApp identity is "
                                  "meaningful only to wacli",
                                  kErrWrongTool.text, label, quote(words[0])))
                    .mark(kErrWrongTool));
  }
  if (auto reason = findMutationVerb(words, "accounts", wacliRefusals())) {
    return fail(Error(fmt::format("{}: {}. eqo selects per invocation instead — just run the "
                                  "command you want",
                                  kErrMutatesTool.text, *reason))
                    .mark(kErrMutatesTool));
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Covers both spellings, "--account work" and "--account=work"; the '=' in the prefix keeps
    // longer flag names that merely begin alike from matching. With two selections in one command
    // it would be up to wacli which account wins.
    if (words[i] == "--account" || words[i].starts_with("--account=")) {
      return fail(Error(fmt::format("{}: argv already sets --account, and whatsapp:{} would "
                                    "inject --account {}. Drop one",
                                    kErrSelectionInArgv.text, label, acct))
                      .mark(kErrSelectionInArgv));
    }
  }
  Tool tool = EQO_TRY(planTool(resolver_.get(), "wacli"));
  Plan plan;
  plan.path = tool.path;
  plan.args = {words[0], "--account", acct};
  plan.args.insert(plan.args.end(), words.begin() + 1, words.end());
  plan.tool = tool;
  plan.note = fmt::format(
      "whatsapp:{} -> wacli account {} (injected --account; global default untouched; "
      "{} wacli)",
      label, quote(acct), toString(tool.source));
  return plan;
}

Result<Plan> WhatsApp::prepareReadOnly(const ContextPtr& context, const std::string& label,
                                       const std::vector<std::string>& words) {
  // Going through prepare keeps all its refusals. Read-only mode travels in the environment, so
  // the arguments equal those of the plain plan, and Plan::environ drops an inherited
  // WACLI_READONLY in favor of this one.
  Plan plan = EQO_TRY(prepare(context, label, words));
  plan.env.push_back("WACLI_READONLY=1");
  plan.note += "; read-only";
  return plan;
}

// Tells whether the account's store is locked, with a text for error messages that names the
// holder. Callers must have checked runner_ for null. The JSON output decides about the lock; a
// doctor run that fails counts as not held.
std::pair<bool, std::string> WhatsApp::lockHolder(const ContextPtr& context, const Tool& tool,
                                                  const std::string& acct) {
  auto doctor = runner_->run(context, tool.path, {"--json", "--account", acct, "doctor"});
  if (!doctor.ok()) return {false, ""};
  if (!wacli::decodeStoreLock(doctor.out).held) return {false, ""};
  // A second run, made just for the pid: "LOCK_OWNER_PID 4312" gives " (pid 4312)", with a leading
  // blank so it can directly follow the quoted account. If this run fails or shows no pid, the
  // lock is still reported, only without a holder.
  auto plain = runner_->run(context, tool.path, {"--account", acct, "doctor"});
  std::string pid;
  if (plain.ok() && RE2::PartialMatch(plain.out, R"(LOCK_OWNER_PID\s+(\d+))", &pid)) {
    return {true, " (pid " + pid + ")"};
  }
  return {true, ""};
}

Result<Plan> WhatsApp::prepareLogin(const ContextPtr& context, const std::string& label) {
  std::string acct = EQO_TRY(account(label));
  Tool tool = EQO_TRY(planTool(resolver_.get(), "wacli"));
  // Without a runner the login is planned with the lock unchecked, whereas prepareRepair refuses
  // in that case.
  if (runner_) {
    auto [held, holder] = lockHolder(context, tool, acct);
    if (held) {
      return fail(Error(fmt::format("{}: another process holds wacli's store for account {}{}. "
                                    "That is usually a `wacli sync --follow` (the messenger hub "
                                    "bridges WhatsApp that way). Stop it, then run this again",
                                    kErrLoginBlocked.text, quote(acct), holder))
                      .mark(kErrLoginBlocked));
    }
  }
  Plan plan;
  plan.path = tool.path;
  // No command was typed for a login, so word 0 is the fixed tool name even when plan.path is a
  // full path.
  plan.args = {"wacli", "--account", acct, "auth"};
  plan.tool = tool;
  plan.note = fmt::format(
      "whatsapp:{} -> pair wacli account {} (QR; eqo stores no session; global default untouched; "
      "{} wacli)",
      label, quote(acct), toString(tool.source));
  return plan;
}

Result<RepairPlan> WhatsApp::prepareRepair(const ContextPtr& context, const std::string& label,
                                           const std::string& phone) {
  std::string acct = EQO_TRY(account(label));
  Tool tool = EQO_TRY(probeStyleTool());
  // Without a runner neither the store lock nor the linked number can be
  // checked; a re-pair on a held store would fight its holder.
  if (!runner_) {
    return failf("whatsapp:{} cannot be repaired without a command runner", label);
  }
  auto [held, holder] = lockHolder(context, tool, acct);
  if (held) {
    return fail(Error(fmt::format("{}: another process holds wacli's store for account {}{}. Stop "
                                  "it, then repair",
                                  kErrLoginBlocked.text, quote(acct), holder))
                    .mark(kErrLoginBlocked));
  }
  // A number passed by the caller wins and saves the status query. Otherwise wacli is asked for
  // the linked one; a failed run, unreadable output, or a phone member of the wrong type all leave
  // the number empty and end in the error that asks for --phone.
  std::string number = phone;
  if (number.empty()) {
    auto status = runner_->run(context, tool.path,
                               {"--json", "--read-only", "--account", acct, "auth", "status"});
    if (status.ok()) {
      if (auto data = wacli::readData(status.out)) {
        try {
          number = memberOr<std::string>(*data, "phone");
        } catch (const json::exception&) {
          number.clear();
        }
      }
    }
  }
  if (number.empty())
    return failf("whatsapp:{} has no linked number to re-pair; pass --phone", label);
  return RepairPlan{tool, acct, number};
}

// Whatever keeps the lock from being checked, be it a missing binding, runner or tool or a failed
// doctor run, reads as not held. catchUp therefore looks up the account and the tool again before
// it syncs.
bool WhatsApp::storeHeld(const ContextPtr& context, const std::string& label) {
  auto acct = account(label);
  if (!acct || !runner_) return false;
  auto tool = probeStyleTool();
  if (!tool) return false;
  return lockHolder(context, *tool, *acct).first;
}

// Gathers evidence step by step: binding, tool, account list, then auth status, returning at the
// first step that settles the matter or cannot answer. Only an unbound label sets result.error;
// later trouble is described in the status. The state stays Unknown unless a step positively shows
// ToolMissing, Dangling or Unpaired.
ProbeResult WhatsApp::probe(const ContextPtr& context, const std::string& label) {
  ProbeResult result;
  Status& status = result.status;
  status.handle = "whatsapp:" + label;
  status.shape = Shape::ExternalSession;
  status.owner = owner();
  auto bound = account(label);
  if (!bound) {
    result.error = bound.error();
    return result;
  }
  const std::string& acct = *bound;
  status.state = State::Unknown;
  if (!runner_) {
    status.detail = fmt::format("bound to wacli account {}; not probed", quote(acct));
    return result;
  }
  auto tool = probeStyleTool();
  if (!tool) {
    status.state = State::ToolMissing;
    status.detail = tool.error().message();
    return result;
  }
  // Stored as soon as it is known, so that the returns below all report which wacli was asked.
  status.tool = *tool;

  auto list = runner_->run(context, tool->path, {"--json", "accounts", "list"});
  if (!list.ok()) {
    status.detail = fmt::format(
        "bound to wacli account {}; `wacli accounts list` failed, so the binding is unverified",
        quote(acct));
    return result;
  }
  std::vector<std::string> names;
  // Keeps an unreadable list apart from one that was read and is empty: the first leaves the state
  // Unknown, the second leads to Dangling.
  bool decoded = false;
  if (auto data = wacli::readData(list.out)) {
    try {
      for (const auto& entry : memberOr<json>(*data, "accounts", json::array())) {
        names.push_back(memberOr<std::string>(entry, "name"));
      }
      // Reached only when each entry could be read. One entry of the wrong type discards the list,
      // so an account is not called missing on the strength of a partial one.
      decoded = true;
    } catch (const json::exception&) {
      decoded = false;
    }
  }
  if (!decoded) {
    status.detail =
        fmt::format("bound to wacli account {}; could not parse wacli's account list", quote(acct));
    return result;
  }
  if (std::find(names.begin(), names.end(), acct) == names.end()) {
    status.state = State::Dangling;
    status.detail = fmt::format(
        "wacli has no account {}. Pair it (`wacli accounts add {}`) or "
        "repoint whatsapp:{}",
        quote(acct), acct, label);
    return result;
  }

  auto auth = runner_->run(context, tool->path, {"--json", "--account", acct, "auth", "status"});
  std::optional<json> data = auth.ok() ? wacli::readData(auth.out) : std::nullopt;
  bool authenticated = false;
  std::string phone;
  try {
    if (data) {
      authenticated = memberOr<bool>(*data, "authenticated");
      phone = memberOr<std::string>(*data, "phone");
    }
  } catch (const json::exception&) {
    // One member of the wrong type drops the whole answer. Without this, a bad "authenticated"
    // would leave the flag false and the account would be reported as Unpaired.
    data.reset();
  }
  if (!data) {
    status.detail = fmt::format(
        "wacli account {} exists; its auth status could not be read, so nothing is verified",
        quote(acct));
  } else if (authenticated) {
    // The state remains Unknown on purpose of the wording here: a stored link says nothing about
    // whether messages still flow, which is what health examines.
    status.detail = fmt::format(
        "wacli account {} is linked to {}; whether that link is still live is owned by wacli and "
        "not verified here",
        quote(acct), phone);
  } else {
    status.state = State::Unpaired;
    status.detail = fmt::format(
        "wacli account {} exists but no device is linked. Pair it: eqo login whatsapp:{}",
        quote(acct), label);
  }
  return result;
}

// Returns Unknown with the reason as evidence until wacli's doctor output has been read; from then
// on it gives a definite verdict. The order of the tests matters: no linked device, mostly empty
// messages, a fresh message, a recent syncer, and Stale for what remains.
Report WhatsApp::health(const ContextPtr& context, const std::string& label, TimePoint now) {
  Report report;
  report.handle = "whatsapp:" + label;
  report.health = Health::Unknown;
  const std::string repair = "eqo repair whatsapp:" + label;

  auto acct = account(label);
  if (!acct) {
    report.evidence = acct.error().message();
    return report;
  }
  if (!runner_) {
    report.evidence = "no runner; not probed";
    return report;
  }
  auto tool = probeStyleTool();
  if (!tool) {
    report.evidence = tool.error().message();
    return report;
  }

  auto doctorRun =
      runner_->run(context, tool->path, {"--json", "--read-only", "--account", *acct, "doctor"});
  auto doctor = doctorRun.ok() ? wacli::decodeDoctor(doctorRun.out) : std::nullopt;
  if (!doctor) {
    report.evidence = fmt::format("`wacli doctor` for account {} could not be read", quote(*acct));
    return report;
  }
  // Settled before looking at messages, since recent ones still in the store could otherwise make
  // an unlinked account look Ok.
  if (!doctor->authenticated) {
    report.health = Health::NeedsRepair;
    report.evidence = fmt::format("wacli account {} has no linked device", quote(*acct));
    report.fix = repair;
    return report;
  }

  std::string activity = "never";
  bool recentSyncer = false;
  if (doctor->lastActivity) {
    activity = localMinute(*doctor->lastActivity);
    recentSyncer = saturatingDifference(now, *doctor->lastActivity) <= kRecentActivity;
  }

  auto listRun = runner_->run(context, tool->path,
                              {"--json", "--read-only", "--account", *acct, "messages", "list",
                               "--limit", std::to_string(kHealthMessages)});
  wacli::MessageSummary messages;
  // A failed or unreadable listing is no verdict by itself: the summary keeps its defaults and the
  // tests below go on with them.
  if (listRun.ok()) {
    if (auto decoded = wacli::decodeMessageSummary(listRun.out)) messages = *decoded;
  }

  std::optional<TimePoint> reference = messages.newestIncoming;
  // The last sync stands in only when no messages were counted. If there are messages but none is
  // incoming, the reference stays unset, so a sync alone cannot make such an account look fresh.
  if (!reference && messages.total == 0) reference = doctor->lastSync;
  std::string referenceText = reference ? localMinute(*reference) : "never";
  // Minus one marks a missing reference: roundAge prints it as n/a, and the lower bound in the
  // freshness test keeps it from passing as a very recent message.
  Duration age = reference ? saturatingDifference(now, *reference) : Duration(-1);

  report.evidence = fmt::format(
      "newest incoming message {} ({} ago); syncer last active {}; {}/{} newest messages have no "
      "content",
      referenceText, roundAge(age), activity, messages.empty, messages.total);

  // Doubling avoids integer division and asks for a strict majority: 26 empty of 50 gives 52 > 50
  // and needs repair, 25 of 50 does not. It precedes the freshness test because messages can
  // arrive on time and still have no content.
  if (messages.total > 0 && messages.empty * 2 > messages.total) {
    report.health = Health::NeedsRepair;
    report.evidence += " — the session can no longer decrypt";
    report.fix = repair;
  } else if (age >= Duration::zero() && age <= kFreshMessage) {
    report.health = Health::Ok;
  } else if (recentSyncer) {
    // With the newest incoming message 30 hours old and syncer activity 5 minutes ago, syncing
    // more would not help, so the advice is to pair again. Had the syncer last been active 2 hours
    // ago, the verdict would be Stale and the advice to start one.
    report.health = Health::NeedsRepair;
    report.evidence += " — a syncer is running but nothing new arrives";
    report.fix = repair;
  } else {
    report.health = Health::Stale;
    report.evidence += " — nothing is syncing this account";
    report.fix = "eqo serve (keeps whatsapp:" + label + " synced)";
  }
  return report;
}

}  // namespace eqo::identity
