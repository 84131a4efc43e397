#include "transfer/pull.hpp"

#include <fmt/format.h>

#include "crypto/secret.hpp"
#include "transfer/errors.hpp"
#include "transfer/limits.hpp"
#include "transfer/relay.hpp"
#include "util/shell_quote.hpp"

namespace eqo::transfer {
std::string remoteExportText(const PullPlan& plan) {
  // The remote shell's `read -r` takes one line and leaves backslashes alone; the assignment in
  // front of the command sets the variable for that command only. With `only` holding a and b the
  // text goes on with ` --only 'a' --only 'b'`.
  std::string text = "read -r P; EQO_BUNDLE_PASSPHRASE=\"$P\" " + plan.remoteEqo + " export -";
  for (const auto& handle : plan.selection.only) text += " --only " + shellQuote(handle);
  for (const auto& handle : plan.selection.exclude) text += " --exclude " + shellQuote(handle);
  if (plan.selection.noGitHub) text += " --no-github";
  if (plan.selection.noContacts) text += " --no-contacts";
  return text;
}

Result<> pullBundle(const ContextPtr& context, Shell& shell, std::ostream& out, std::ostream& err,
                    const PullPlan& plan, const std::string& passphrase) {
  err << fmt::format("pull: {} -> this machine\n", plan.host) << std::flush;
  proc::Command exportStep = shell.step(Side{plan.host}, remoteExportText(plan));
  exportStep.stdinData = passphrase + "\n";
  exportStep.errSink = streamTo(err);
  exportStep.outLimit = kBundleLimit;
  exportStep.errLimit = kChatterLimit;

  std::string importText = plan.localEqo + " import - --passphrase-stdin";
  if (plan.rebind) importText += " --rebind";
  proc::Command importStep = shell.step(Side{}, importText);
  importStep.extraEnv = plan.localEnv;
  importStep.outSink = streamTo(out);
  importStep.errSink = streamTo(err);

  // The bundle streams from the far side straight into the import, behind
  // the passphrase line; a cut-off or failed export ends the import first.
  crypto::Secret lead(passphrase + "\n");
  Relayed relayed =
      relay(context, shell.runner(), std::move(exportStep), lead.text(), std::move(importStep));
  const proc::Completed& exported = relayed.sent;
  if (exported.outOverLimit) {
    return fail(
        Error(sentTooMuch("remote export", kBundleLimit, "an eqo bundle")).mark(kErrRemote));
  }
  if (!exported.ok() && !relayed.senderStopped) {
    return fail(errorf("remote export failed: {}", exported.error->message()).mark(kErrRemote));
  }
  if (!relayed.received.ok()) return failf("import reported problems (see above)");
  out << "pull: done; run eqo accounts --check\n";
  return {};
}

}  // namespace eqo::transfer
