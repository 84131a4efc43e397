/*
 * Fetches a bundle from another host and feeds it to the local eqo. pullBundle runs the text built
 * by remoteExportText through ssh, holds the whole export in memory and only then starts the
 * import. A failed export therefore never reaches the import.
 */
#include "transfer/pull.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "transfer/errors.hpp"
#include "transfer/shell_quote.hpp"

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
  proc::Completed exported = shell.run(context, exportStep);
  // Wiped before the result is looked at, so the failure return is covered too. The caller's
  // `passphrase` is not touched.
  OPENSSL_cleanse(exportStep.stdinData->data(), exportStep.stdinData->size());
  if (!exported.ok()) {
    return fail(errorf("remote export failed: {}", exported.error->message()).mark(kErrRemote));
  }

  std::string importText = plan.localEqo + " import - --passphrase-stdin";
  if (plan.rebind) importText += " --rebind";
  proc::Command importStep = shell.step(Side{}, importText);
  importStep.extraEnv = plan.localEnv;
  // The line break ends the passphrase and the bundle follows byte for byte; std::string carries
  // its zero bytes too.
  importStep.stdinData = passphrase + "\n" + exported.out;
  importStep.outSink = streamTo(out);
  importStep.errSink = streamTo(err);
  proc::Completed imported = shell.run(context, importStep);
  OPENSSL_cleanse(importStep.stdinData->data(), importStep.stdinData->size());
  if (!imported.ok()) return failf("import reported problems (see above)");
  out << "pull: done; run eqo accounts --check\n";
  return {};
}

}  // namespace eqo::transfer
