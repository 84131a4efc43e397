#pragma once

#include <string>
#include <vector>

#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::gateway {

inline constexpr const char* kUnitName = "eqo-serve.service";

// The systemd user unit's path: $XDG_CONFIG_HOME/systemd/user/eqo-serve.service,
// else under ~/.config.
std::string unitPath(const Environment& env);

// The unit's text: `program serve args…` with `searchPath` as its PATH and
// the optional master.env beside the configuration.
std::string unitContent(const std::string& program, const std::vector<std::string>& serveArgs,
                        const std::string& searchPath);

// PATH with ~/.local/bin in front unless it already holds it.
std::string serviceSearchPath(const Environment& env);

// The program the unit runs: ~/.local/bin/eqo when it exists, else
// `selfPath` (this executable).
std::string serviceProgram(const Environment& env, const std::string& selfPath);

// Installs and starts the service through `systemctl --user` and reports
// what it did, or why linger keeps it from surviving a logout.
struct InstallRequest {
  std::string selfPath;
  std::vector<std::string> serveArgs;
};
Result<std::string> installService(const ContextPtr& context, proc::Runner& runner,
                                   const Environment& env, const InstallRequest& request);

// Stops and removes the service; a service that was never installed is fine.
Result<> uninstallService(const ContextPtr& context, proc::Runner& runner, const Environment& env);

}  // namespace eqo::gateway
