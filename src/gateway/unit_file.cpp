#include "gateway/unit_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/trim.hpp"

namespace eqo::gateway {
namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) {
    if (!text.empty()) text += ' ';
    text += w;
  }
  return text;
}

// A failure carries what the command printed on either stream, or the runner's own error when it
// printed nothing.
Result<> systemctl(const ContextPtr& context, proc::Runner& runner,
                   const std::vector<std::string>& args) {
  std::vector<std::string> all{"--user"};
  all.insert(all.end(), args.begin(), args.end());
  auto done = runner.run(context, "systemctl", all);
  if (done.ok()) return {};
  std::string output = std::string(trimSpace(done.out + done.err));
  if (output.empty()) output = done.error->message();
  return failf("systemctl --user {}: {}", joined(args), output);
}

// A loginctl call that fails counts as linger off, so the user gets the advice rather than a false
// assurance.
bool lingers(const ContextPtr& context, proc::Runner& runner, const std::string& user) {
  auto done = runner.run(context, "loginctl", {"show-user", user, "-p", "Linger", "--value"});
  return done.ok() && std::string(trimSpace(done.out)) == "yes";
}

}  // namespace

std::string unitPath(const Environment& env) {
  std::string base = env.value("XDG_CONFIG_HOME");
  if (base.empty()) base = env.value("HOME") + "/.config";
  return base + "/systemd/user/" + kUnitName;
}

std::string unitContent(const std::string& program, const std::vector<std::string>& serveArgs,
                        const std::string& searchPath) {
  return fmt::format(
      "[Unit]\n"
      "Description=eqo serve (WhatsApp store owner and group API)\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "ExecStart={} serve {}\n"
      "Environment=PATH={}\n"
      "EnvironmentFile=-%h/.config/eqo/master.env\n"
      "Restart=always\n"
      "RestartSec=10\n"
      "LimitNOFILE=65536\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      program, joined(serveArgs), searchPath);
}

std::string serviceSearchPath(const Environment& env) {
  std::string path = env.value("PATH");
  std::string home = env.value("HOME");
  if (home.empty()) return path;
  std::string localBin = home + "/.local/bin";
  if (path.find(localBin) != std::string::npos) return path;
  return localBin + ":" + path;
}

std::string serviceProgram(const Environment& env, const std::string& selfPath) {
  std::string home = env.value("HOME");
  if (!home.empty()) {
    std::string local = home + "/.local/bin/eqo";
    // With an error_code the check does not throw on a path it cannot examine; that path counts as
    // absent and selfPath is used.
    std::error_code ec;
    if (std::filesystem::exists(local, ec)) return local;
  }
  return selfPath;
}

Result<std::string> installService(const ContextPtr& context, proc::Runner& runner,
                                   const Environment& env, const InstallRequest& request) {
  std::string program = serviceProgram(env, request.selfPath);
  std::string path = unitPath(env);
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto made = makeDirs(dir); !made) return fail(wrapf(made.error(), "mkdir {}", dir));
  std::string content = unitContent(program, request.serveArgs, serviceSearchPath(env));
  // The unit must be on disk before daemon-reload. Each step returns on failure, so a failed
  // reload leaves the new file in place without enabling or restarting it.
  EQO_CHECK(writeFileAtomic(path, content, 0644));
  EQO_CHECK(systemctl(context, runner, {"daemon-reload"}));
  EQO_CHECK(systemctl(context, runner, {"enable", kUnitName}));
  // restart also starts a unit that is not running, so a first install and an upgrade take the
  // same path.
  EQO_CHECK(systemctl(context, runner, {"restart", kUnitName}));
  std::string user = env.value("USER");
  // Linger off is returned as a failure although the unit is already written, enabled and
  // restarted.
  if (!lingers(context, runner, user)) {
    return failf(
        "installed and started, but linger is off: it stops at logout and won't start at boot. "
        "As root, run: loginctl enable-linger {}",
        user);
  }
  return fmt::format("installed {} ({} serve). Check: eqo serve status", path, program);
}

Result<> uninstallService(const ContextPtr& context, proc::Runner& runner, const Environment& env) {
  (void)systemctl(context, runner, {"disable", "--now", kUnitName});
  std::string path = unitPath(env);
  // ENOENT counts as success, so removing a service that is not there works.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return fail(systemError("remove " + path, errno));
  }
  (void)systemctl(context, runner, {"daemon-reload"});
  return {};
}

}  // namespace eqo::gateway
