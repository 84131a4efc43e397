#pragma once

#include <ostream>
#include <string>

#include "transfer/filter.hpp"
#include "transfer/shell.hpp"

namespace eqo::transfer {

struct PullPlan {
  std::string host;
  std::string remoteEqo;  // the remote command, placed unquoted
  std::string localEqo;   // this machine's eqo, quoted
  bool rebind = false;
  Selection selection;  // applied by the remote export
  // What this machine's eqo needs from our environment (the master key when
  // it is given that way): children inherit none of it.
  std::vector<std::string> localEnv = {};
};

// The remote export text: the passphrase read from standard input and handed
// to the remote eqo in its environment, every selection value quoted.
std::string remoteExportText(const PullPlan& plan);

// Runs the export on the host and imports its bundle here, the one-time
// passphrase and the bundle on standard input only. kErrRemote when the
// remote export fails; a plain error when the local import reports problems.
Result<> pullBundle(const ContextPtr& context, Shell& shell, std::ostream& out, std::ostream& err,
                    const PullPlan& plan, const std::string& passphrase);

}  // namespace eqo::transfer
