/*
 * Fetches logins, config and contacts from an SSH host to this machine, after moving tool-owned
 * profiles if they are asked for. Unlike push, it doesn't resolve the selection itself: the
 * selection travels in the plan with the remote and local eqo commands and the rebind flag.
 * transfer::pullBundle then carries out the plan with a fresh one-time passphrase.
 */
#include <memory>

#include "cli/core/command_error.hpp"
#include "cli/transfer/bundle_steps.hpp"
#include "cli/transfer/ship_options.hpp"
#include "cli/transfer/transfer_commands.hpp"
#include "crypto/secret.hpp"
#include "transfer/pull.hpp"
#include "transfer/push.hpp"
#include "vault/file_store.hpp"

namespace eqo::cli {

Result<> runPull(const ContextPtr& context, const TransferDeps& deps, const ShipOptions& options,
                 const std::vector<std::string>& args) {
  const std::string& host = args.at(0);
  transfer::Shell shell(deps.runner);
  if (!options.profiles.empty()) {
    transfer::ProfileMover mover(shell, deps.io.out, deps.clock);
    // Source first, destination second: the host's side leads here, while push passes the two the
    // other way round.
    auto moved = mover.transfer(context, remoteProfileSide(host, options),
                                localProfileSide(deps.env), options.profiles);
    if (!moved) return fail(userErr("{}", moved.error().message()));
    // Profiles alone end the command: `--profiles github:me` stops here, while adding `--only
    // google:work` or an --exclude goes on to the logins. Without --profiles this test isn't
    // reached, so an empty selection still fetches logins.
    if (!options.selectsLogins()) {
      deps.io.out << "pull: profiles done (logins not fetched; drop --profiles or add --only to "
                     "fetch them too)\n";
      return {};
    }
  }

  auto made = transfer::oneTimePassphrase();
  if (!made) return fail(userErr("{}", made.error().message()));
  crypto::Secret passphrase(std::move(*made));
  transfer::PullPlan plan{host, options.remoteCommand(), localEqoWord(), options.rebind,
                          options.selection};
  // Hands on the master key as a NAME=value entry when this process has it in its environment;
  // otherwise localEnv gains no entry here.
  if (auto key = deps.env.get(vault::kMasterKeyVariable)) {
    plan.localEnv.push_back(std::string(vault::kMasterKeyVariable) + "=" + *key);
  }
  auto pulled =
      transfer::pullBundle(context, shell, deps.io.out, deps.io.err, plan, passphrase.text());
  // Failures of the bundle transfer get an exit status by cause; the steps before it report user
  // errors.
  if (!pulled) return fail(shipError(pulled.error()));
  return {};
}

void addPullCommand(CommandTree& tree, const TransferDeps& deps) {
  auto options = std::make_shared<ShipOptions>();
  CLI::App& command =
      tree.add(tree.root(), "pull <ssh-host>",
               "Copy logins + config + contacts (and, with --profiles, "
               "WhatsApp/GitHub) FROM an SSH machine to this one.",
               exactArgs(1), [deps, options](const ContextPtr& context, const Invocation& call) {
                 return runPull(context, deps, *options, call.args);
               });
  addShipFlags(command, *options, "replace handles/config that differ here");
  tree.setExamples(command,
                   "  eqo pull workstation\n"
                   "  # also move the WhatsApp link and copy the gh login\n"
                   "  eqo pull workstation --profiles whatsapp:biz,github:me\n");
}

}  // namespace eqo::cli
