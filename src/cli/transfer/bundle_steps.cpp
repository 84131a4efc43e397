#include "cli/transfer/bundle_steps.hpp"

#include <unistd.h>

#include <climits>

#include "cli/core/command_error.hpp"
#include "transfer/collect.hpp"
#include "util/shell_quote.hpp"

namespace eqo::cli {

void addSelectionFlags(CLI::App& command, transfer::Selection& selection) {
  command
      .add_option("--only", selection.only,
                  "send ONLY these logins, e.g. google:quillon,ms:corvel (also leaves GitHub "
                  "bindings and contacts behind)")
      ->type_name("HANDLE")
      ->delimiter(',')
      ->allow_extra_args(false);
  command
      .add_option("--exclude", selection.exclude, "leave these logins behind, e.g. google:tamsel")
      ->type_name("HANDLE")
      ->delimiter(',')
      ->allow_extra_args(false);
  command.add_flag("--no-github", selection.noGitHub, "leave GitHub bindings behind");
  command.add_flag("--no-contacts", selection.noContacts, "leave the contact cache behind");
}

Result<SelectedBundle> collectSelected(const ContextPtr& context, const TransferDeps& deps,
                                       const transfer::Selection& selection) {
  auto config = config::load(deps.configPath);
  if (!config) return fail(userErr("config: {}", config.error().message()));
  auto bundle = transfer::collect(
      context, {deps.store, &*config, deps.contactsPath, deps.clock, transfer::localHostName()});
  if (!bundle) return fail(netErr("{}", bundle.error().message()));
  auto handles = transfer::filter(*bundle, selection);
  if (!handles) return fail(userErr("{}", handles.error().message()));
  return SelectedBundle{std::move(*bundle), std::move(*handles)};
}

std::string localEqoWord() {
  char path[PATH_MAX + 1] = {};
  ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "eqo";
  return shellQuote(std::string(path, static_cast<std::size_t>(n)));
}

}  // namespace eqo::cli
