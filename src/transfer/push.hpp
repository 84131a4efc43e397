#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "transfer/shell.hpp"

namespace eqo::transfer {

// One handle's verdict from the other machine's `accounts --check --json`.
struct HealthEntry {
  std::string handle;
  std::string health;
  std::string evidence;
};

// The `health` list of `accounts --check --json`; member names match in any
// letter case. "remote check: unreadable output" when it does not decode.
Result<std::vector<HealthEntry>> parseHealth(std::string_view text);

// A sealed bundle on its way to a host.
struct PushPlan {
  std::string host;
  std::string remoteEqo;  // the remote command, placed unquoted
  bool rebind = false;
  std::vector<std::string> handles;  // the logins it carries
};

// Runs the remote import with the passphrase and the bundle on standard
// input, then proves every pushed handle with the remote `accounts --check`.
// Fails with kErrRemote when the check cannot run or answer, with
// kErrNotHealthy when handles are not ok there, and with a plain error
// when the remote import reported problems.
Result<> pushSealed(const ContextPtr& context, Shell& shell, std::ostream& out, std::ostream& err,
                    const PushPlan& plan, std::string input);

// A one-time passphrase: 24 random bytes as 48 lower-case hex digits.
Result<std::string> oneTimePassphrase();

}  // namespace eqo::transfer
