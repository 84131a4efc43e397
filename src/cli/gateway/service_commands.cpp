/*
 * Puts install, uninstall and status under the serve command and runs them. Install and uninstall
 * go through the process runner with the environment, while status asks the gateway over the HTTP
 * client. A failure in these three handlers comes back as a user error; success is written to the
 * output stream in the deps. The callbacks run after registration has returned, so they hold the
 * deps and options through shared pointers.
 */
#include "cli/gateway/service_commands.hpp"

#include <unistd.h>

#include <filesystem>

#include "cli/core/command_error.hpp"
#include "gateway/status_client.hpp"
#include "gateway/status_report.hpp"
#include "gateway/unit_file.hpp"
#include "util/json_output.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kInstallLong =
    "Run eqo serve as a service (launchd on macOS, systemd --user on Linux).\n\nServe flags "
    "after -- are kept in the service:\n\n  eqo serve install -- --api-addr 10.8.0.1:14321 "
    "--api-groups 120363000000000000@g.us";

// Resolves the link the kernel keeps for the running executable, so the service gets a real path
// even when eqo was started by a bare or relative name. Passing an error_code turns a failed read
// into a Result instead of an exception.
Result<std::string> selfPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("{}", ec.message());
  return path.string();
}

// The flags of `serve status`; install and uninstall have none.
struct ServiceOptions {
  bool json = false;
};

// install's arguments are the serve flags the service keeps.
Result<> runInstall(const ContextPtr& context, const ServiceDeps& deps, const ServiceOptions&,
                    const std::vector<std::string>& args) {
  auto self = selfPath();
  if (!self) return fail(userErr("eqo serve install: {}", self.error().message()));
  // The serve flags travel unparsed next to the executable's path; nothing in this function looks
  // at them.
  auto done = gateway::installService(context, *deps.runner, deps.env, {*self, args});
  if (!done) return fail(userErr("eqo serve install: {}", done.error().message()));
  deps.io.out << *done << '\n';
  return {};
}

Result<> runUninstall(const ContextPtr& context, const ServiceDeps& deps, const ServiceOptions&,
                      const std::vector<std::string>&) {
  auto done = gateway::uninstallService(context, *deps.runner, deps.env);
  if (!done) return fail(userErr("eqo serve uninstall: {}", done.error().message()));
  deps.io.out << "eqo serve uninstalled\n";
  return {};
}

Result<> runStatus(const ContextPtr& context, const ServiceDeps& deps,
                   const ServiceOptions& options, const std::vector<std::string>&) {
  auto status = gateway::fetchStatus(context, deps.http);
  if (!status) {
    // The install hint follows whatever error came back, since the cause is not told apart here.
    return fail(userErr("{}. Start it: eqo serve install", status.error().message()));
  }
  if (options.json) {
    writeJSON(deps.io.out, gateway::toJson(*status));
  } else {
    // The text report needs the current time as well; the JSON form is built from the status
    // alone.
    deps.io.out << gateway::statusReport(*status, deps.clock.now());
  }
  return {};
}

}  // namespace

void addServiceCommands(CommandTree& tree, CLI::App& serve, ServiceDeps deps) {
  // ServiceDeps holds references, so the HTTP client, environment, clock and streams must outlive
  // the command tree.
  auto shared = std::make_shared<ServiceDeps>(std::move(deps));
  auto options = std::make_shared<ServiceOptions>();
  CLI::App& install =
      tree.add(serve, "install [-- serve flags]",
               "Run eqo serve as a service (launchd on macOS, systemd --user on Linux).", anyArgs(),
               [shared, options](const ContextPtr& context, const Invocation& call) {
                 return runInstall(context, *shared, *options, call.args);
               });
  tree.setLongHelp(install, kInstallLong);
  tree.setExamples(install,
                   "  eqo serve install\n"
                   "  eqo serve install -- --api-addr 10.8.0.1:14321 --send-gap 30s\n");
  tree.add(serve, "uninstall", "Stop eqo serve and remove its service.", noArgs(),
           [shared, options](const ContextPtr& context, const Invocation& call) {
             return runUninstall(context, *shared, *options, call.args);
           });
  CLI::App& status = tree.add(serve, "status", "Show what eqo serve owns and relays.", noArgs(),
                              [shared, options](const ContextPtr& context, const Invocation& call) {
                                return runStatus(context, *shared, *options, call.args);
                              });
  // Parsing writes the flag into the same options object the callback captured; binding it to
  // another copy would leave --json without effect.
  status.add_flag("--json", options->json, "emit JSON");
  tree.setExamples(status, "  eqo serve status --json\n");
}

}  // namespace eqo::cli
