/*
 * Sends logins, config and contacts to an SSH host in one run, after moving tool-owned profiles if
 * they are asked for. The bundle is collected and sealed in memory with a one-time passphrase, and
 * both are joined into a single input string for transfer::pushSealed. The plan beside it carries
 * the host, the remote command, the rebind flag and the selected handles.
 */
#include <memory>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "cli/transfer/bundle_steps.hpp"
#include "cli/transfer/ship_options.hpp"
#include "cli/transfer/transfer_commands.hpp"
#include "crypto/secret.hpp"
#include "transfer/push.hpp"
#include "transfer/seal.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kPushLong =
    "Copy logins, OAuth client config, GitHub bindings and the contact cache to an\nSSH machine: "
    "export, transfer and import happen in one step and are then proved.\n\nThe bundle travels "
    "over the SSH standard input, encrypted with a one-time random\npassphrase sent first on the "
    "same input: nothing touches a disk on either side,\nand nothing is in argv or the "
    "environment. Afterwards eqo accounts --check runs\non the remote, and the push fails if any "
    "handle is not ok there.\n\nThe remote needs eqo installed (--remote-eqo). A remote whose "
    "credential-store\nkey comes from a secret tool needs that tool's run command as "
    "--remote-prefix.";

}  // namespace

Result<> runPush(const ContextPtr& context, const TransferDeps& deps, const ShipOptions& options,
                 const std::vector<std::string>& args) {
  const std::string& host = args.at(0);
  transfer::Shell shell(deps.runner);
  if (!options.profiles.empty()) {
    transfer::ProfileMover mover(shell, deps.io.out, deps.clock);
    auto moved = mover.transfer(context, localProfileSide(deps.env),
                                remoteProfileSide(host, options), options.profiles);
    if (!moved) return fail(userErr("{}", moved.error().message()));
    // An --only or --exclude keeps the logins in play; with --profiles alone the command is
    // complete at this point.
    if (!options.selectsLogins()) {
      deps.io.out << "push: profiles done (logins not sent; drop --profiles or add --only to "
                     "send them too)\n";
      return {};
    }
  }

  SelectedBundle selected = EQO_TRY(collectSelected(context, deps, options.selection));
  // Stops before a passphrase is made or a bundle is sent. Profiles moved above are not moved
  // back, here or on a later failure.
  if (selected.handles.empty()) return fail(userErr("nothing selected to push"));
  // Nobody has to type or remember this passphrase, since the importing side reads it from the
  // same input as the bundle.
  auto made = transfer::oneTimePassphrase();
  if (!made) return fail(userErr("seal: {}", made.error().message()));
  crypto::Secret passphrase(std::move(*made));
  auto sealed = transfer::seal(selected.bundle, passphrase.text());
  if (!sealed) return fail(userErr("seal: {}", sealed.error().message()));
  // Goes to the error stream and is flushed, so the line is visible before the remote step starts.
  deps.io.err << fmt::format("push: {} -> {}\n",
                             transfer::describe(selected.bundle, selected.handles), host)
              << std::flush;

  // The layout import expects with --passphrase-stdin: `abc` and `XYZ` become `abc\nXYZ`. Import
  // cuts at the first newline, so the passphrase must not contain one, while the sealed bytes may.
  std::string input = passphrase.text() + "\n" + *sealed;
  transfer::PushPlan plan{host, options.remoteCommand(), options.rebind, selected.handles};
  auto pushed =
      transfer::pushSealed(context, shell, deps.io.out, deps.io.err, plan, std::move(input));
  if (!pushed) return fail(shipError(pushed.error()));
  return {};
}

void addPushCommand(CommandTree& tree, const TransferDeps& deps) {
  // The flags write into this object during parsing and the callback reads it afterwards; the
  // callback's copy of the pointer keeps it alive in between.
  auto options = std::make_shared<ShipOptions>();
  CLI::App& command =
      tree.add(tree.root(), "push <ssh-host>",
               "Copy logins + config + contacts to an SSH machine and verify every handle there.",
               exactArgs(1), [deps, options](const ContextPtr& context, const Invocation& call) {
                 return runPush(context, deps, *options, call.args);
               });
  tree.setLongHelp(command, kPushLong);
  addShipFlags(command, *options, "replace handles/config that differ on the remote");
  tree.setExamples(command,
                   "  eqo push laptop\n"
                   "  eqo push server --only google:work,ms:corp\n"
                   "  eqo push server --remote-eqo /opt/eqo/bin/eqo --profiles all\n");
}

}  // namespace eqo::cli
