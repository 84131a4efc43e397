/*
 * Collects the selected logins and related data into a bundle, seals it with a passphrase and
 * writes it to a file or to standard output. Registration binds the selection flags to a shared
 * object, which the command's callback reads once parsing has filled it. runExport goes from
 * selection to passphrase to seal to output, and a failure at one step ends the command before the
 * next. Messages go to the error stream, so standard output can carry the bundle itself.
 */
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "cli/transfer/bundle_steps.hpp"
#include "cli/transfer/transfer_commands.hpp"
#include "transfer/seal.hpp"
#include "util/files.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kExportLong =
    "Write a passphrase-encrypted bundle for another machine: Google and Microsoft\nlogins, their "
    "OAuth client config, GitHub handle bindings, and the contact cache.\n\nWhatsApp links are "
    "never exported (a device link must live on one machine;\npair the other one with eqo repair "
    "whatsapp:<label>). Browser profiles and gh\nlogins belong to their own tools.\n\nThe "
    "passphrase comes from EQO_BUNDLE_PASSPHRASE or a terminal prompt, never a\nflag. To copy "
    "straight to an SSH machine in one step, use: eqo push <host>";

}  // namespace

Result<> runExport(const ContextPtr& context, const TransferDeps& deps,
                   const ExportOptions& selection, const std::vector<std::string>& args) {
  const std::string& target = args.at(0);
  SelectedBundle selected = EQO_TRY(collectSelected(context, deps, selection));
  // Asked after the selection has been collected, so a bad selection fails before anyone types.
  // The passphrase is confirmed because a mistyped one would seal a bundle its owner can't open;
  // import asks once.
  auto passphrase = transfer::readPassphrase(context, deps.env, deps.openTerminal, deps.io.err,
                                             {.prompt = "Bundle passphrase: ", .confirm = true});
  if (!passphrase) return fail(userErr("{}", passphrase.error().message()));
  auto sealed = transfer::seal(selected.bundle, *passphrase);
  if (!sealed) return fail(userErr("seal: {}", sealed.error().message()));

  // A file really named - can still be written as ./-, which this comparison doesn't match.
  if (target == "-") {
    deps.io.out.write(sealed->data(), static_cast<std::streamsize>(sealed->size()));
    // Flushing first brings out write errors still hidden in the buffer, so the check below sees
    // them.
    deps.io.out.flush();
    if (!deps.io.out) return failf("write standard output: failed");
    return {};
  }
  // Mode 0600 lets the owner alone read and write the bundle.
  if (auto written = writeFileAtomic(target, *sealed, 0600); !written) {
    return fail(userErr("{}", written.error().message()));
  }
  deps.io.err << fmt::format("exported {} -> {} (encrypted)\n",
                             transfer::describe(selected.bundle, selected.handles), target);
  return {};
}

// The callback holds the shared selection, so the flags' targets outlive this function. It copies
// deps, but the references inside still need their objects alive when the command runs.
void addExportCommand(CommandTree& tree, const TransferDeps& deps) {
  auto selection = std::make_shared<transfer::Selection>();
  CLI::App& command = tree.add(
      tree.root(), "export <file|->",
      "Write an encrypted bundle of everything that can move to another machine (Google/MS "
      "logins, OAuth config, GitHub bindings, contacts).",
      exactArgs(1), [deps, selection](const ContextPtr& context, const Invocation& call) {
        return runExport(context, deps, *selection, call.args);
      });
  tree.setLongHelp(command, kExportLong);
  addSelectionFlags(command, *selection);
  tree.setExamples(command,
                   "  eqo export logins.eqo\n"
                   "  # one login, to standard output\n"
                   "  eqo export - --only google:work > work.eqo\n"
                   "  eqo export all-but-old.eqo --exclude google:old --no-contacts\n");
}

}  // namespace eqo::cli
