#include "transfer/push.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "crypto/digest.hpp"
#include "crypto/random.hpp"
#include "crypto/scoped_wipe.hpp"
#include "crypto/secret.hpp"
#include "transfer/errors.hpp"
#include "transfer/limits.hpp"
#include "util/json_member.hpp"
#include "util/json_output.hpp"

namespace eqo::transfer {
namespace {

// A missing member and a null one both read as an empty string; only another type, such as a
// number, fails.
Result<std::string> textFold(const Json& object, std::string_view name) {
  const Json* value = memberIgnoringCase(object, name);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return failf("{}: not a string", name);
  return value->get<std::string>();
}

// Runs the far side's import on `input` (the passphrase line and the
// bundle), which is wiped once it has been sent.
proc::Completed runImport(const ContextPtr& context, Shell& shell, std::ostream& out,
                          std::ostream& err, const PushPlan& plan, std::string input) {
  std::string importText = plan.remoteEqo + " import - --passphrase-stdin";
  if (plan.rebind) importText += " --rebind";
  proc::Command import = shell.direct(plan.host, importText);
  import.stdinData = std::move(input);
  crypto::ScopedWipe wipeInput(*import.stdinData);
  import.outSink = streamTo(out);
  import.errSink = streamTo(err);
  import.outLimit = kChatterLimit;
  import.errLimit = kChatterLimit;
  return shell.run(context, import);
}

}  // namespace

// A null list means no entries, while a missing one is an error. One bad item rejects the whole
// answer, so callers never get a partial list.
Result<std::vector<HealthEntry>> parseHealth(std::string_view text) {
  auto unreadable = [] { return fail(Error("remote check: unreadable output").mark(kErrRemote)); };
  // With exceptions turned off, bad text comes back as a discarded value, which has to be tested
  // before any member is read.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return unreadable();
  const Json* health = memberIgnoringCase(document, "health");
  if (health == nullptr || !(health->is_array() || health->is_null())) return unreadable();
  std::vector<HealthEntry> entries;
  if (health->is_null()) return entries;
  for (const Json& item : *health) {
    if (!item.is_object()) return unreadable();
    auto handle = textFold(item, "handle");
    auto verdict = textFold(item, "health");
    auto evidence = textFold(item, "evidence");
    if (!handle || !verdict || !evidence) return unreadable();
    entries.push_back(HealthEntry{*handle, *verdict, *evidence});
  }
  return entries;
}

Result<> pushSealed(const ContextPtr& context, Shell& shell, std::ostream& out, std::ostream& err,
                    const PushPlan& plan, std::string input) {
  proc::Completed imported = runImport(context, shell, out, err, plan, std::move(input));
  // Interrupted: the user wants it to stop, not a check of a half import.
  if (auto cancelled = context->err()) return fail(*cancelled);

  err << fmt::format("push: verifying on {} (eqo accounts --check)\n", plan.host) << std::flush;
  proc::Command check = shell.direct(plan.host, plan.remoteEqo + " accounts --check --json");
  check.errSink = streamTo(err);
  check.outLimit = kAnswerLimit;
  check.errLimit = kChatterLimit;
  proc::Completed checked = shell.run(context, check);
  if (checked.outOverLimit) {
    return fail(Error(sentTooMuch("remote check", kAnswerLimit, "an accounts check answer"))
                    .mark(kErrRemote));
  }
  if (!checked.ok()) {
    return fail(errorf("remote check failed: {}", checked.error->message()).mark(kErrRemote));
  }
  std::vector<HealthEntry> entries = EQO_TRY(parseHealth(checked.out));

  int bad = 0;
  for (const auto& entry : entries) {
    if (std::find(plan.handles.begin(), plan.handles.end(), entry.handle) == plan.handles.end()) {
      continue;
    }
    bool ok = entry.health == "ok";
    if (!ok) ++bad;
    out << fmt::format("  {} {:<16} {}\n", ok ? "ok " : "BAD", entry.handle, entry.evidence);
  }
  for (const auto& handle : plan.handles) {
    bool present = std::any_of(entries.begin(), entries.end(),
                               [&](const HealthEntry& entry) { return entry.handle == handle; });
    if (!present) {
      ++bad;
      out << fmt::format("  BAD {:<16} pushed but not present on {}\n", handle, plan.host);
    }
  }
  out.flush();
  if (!imported.ok()) return failf("remote import reported problems (see above)");
  if (bad == 0) {
    out << fmt::format("push: {} verified\n", plan.host);
    return {};
  }
  return fail(errorf("{} handle(s) not ok on {}", bad, plan.host).mark(kErrNotHealthy));
}

Result<std::string> oneTimePassphrase() {
  crypto::Secret bytes(EQO_TRY(crypto::randomBytes(24)));
  return crypto::hexEncode(bytes.text());
}

}  // namespace eqo::transfer
