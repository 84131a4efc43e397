#pragma once

#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "cli/transfer/transfer_deps.hpp"
#include "transfer/filter.hpp"
#include "transfer/profiles.hpp"

namespace eqo::cli {

// The flags push and pull share.
struct ShipOptions {
  transfer::Selection selection;
  std::string remoteEqo = "~/.local/bin/eqo";
  std::string remotePrefix;
  bool rebind = false;
  std::vector<std::string> profiles;

  // The prefix, a blank and the remote eqo, trimmed; placed unquoted so that
  // the remote shell expands `~`.
  std::string remoteCommand() const;
  bool selectsLogins() const { return !selection.only.empty() || !selection.exclude.empty(); }
};

void addShipFlags(CLI::App& command, ShipOptions& options, const std::string& rebindHelp);

// This machine's side of a profile move: its eqo, and wacli and gh as the
// identity tools' resolution finds them (bare names when it finds none).
transfer::ProfileSide localProfileSide(const Environment& env);
// The host's side: everything taken from its PATH.
transfer::ProfileSide remoteProfileSide(const std::string& host, const ShipOptions& options);

// Maps a failed transfer step to its exit status: 3 when the other machine
// could not answer, 2 for unhealthy handles, 1 otherwise.
Error shipError(const Error& error);

}  // namespace eqo::cli
