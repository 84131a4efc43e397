/*
 * Locates the executable of an outside tool: an environment override first, then the managed tools
 * directory, then PATH. A set override or an executable managed tool ends the search even if it is
 * then refused. The owner and write-bit checks apply to the managed place only. planTool and
 * probeTool wrap this for the adapters and differ in what they do without a resolver.
 */
#include "identity/resolver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "base/config_dir.hpp"
#include "proc/runner.hpp"
#include "util/files.hpp"

namespace eqo::identity {

// Maps ASCII letters by hand, so the locale plays no part: wacli gives EQO_TOOL_WACLI.
std::string overrideEnv(std::string_view name) {
  std::string var = "EQO_TOOL_";
  for (char c : name) {
    if (c == '-') {
      var += '_';
    } else if (c >= 'a' && c <= 'z') {
      var += static_cast<char>(c - 'a' + 'A');
    } else {
      var += c;
    }
  }
  return var;
}

std::string toolsDir(const Environment& env) {
  auto dir = configDir(env);
  return dir ? *dir + "/tools" : std::string();
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Directories usually carry execute bits too, hence the first test. One bit of the three is
  // enough, even if it is not the one that applies to this user.
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

namespace {

// Why `path` (following links) could be replaced by someone else, or nothing.
std::optional<std::string> untrusted(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fmt::format("it is owned by uid {}, not by you", st.st_uid);
  }
  // Mode 0775 has the group write bit and is refused; 0755 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("it is writable by group or others (mode {:04o}). Run: chmod go-w {}",
                       st.st_mode & 07777, path);
  }
  return std::nullopt;
}

}  // namespace

Result<> checkToolsDir(const std::string& dir) {
  if (auto why = untrusted(dir)) {
    return failf("refusing the managed tools directory {}: {}", dir, *why);
  }
  return {};
}

Result<> checkManagedTool(const std::string& path) {
  if (auto why = untrusted(path)) return failf("refusing the managed tool {}: {}", path, *why);
  return {};
}

Result<Tool> PathResolver::resolve(std::string_view name) const {
  std::string toolName(name);
  std::string var = overrideEnv(name);
  std::string overridden = env_.value(var);
  if (!overridden.empty()) {
    // A set override is the user's explicit choice: never fall back to a
    // different binary behind their back.
    if (!isExecutable(overridden)) return failf("{}={} is not an executable file", var, overridden);
    return Tool{toolName, overridden, Source::Override};
  }
  // With an empty directory the join below would give "/wacli", a file in the root directory.
  if (!toolsDir_.empty()) {
    std::string managed = toolsDir_ + "/" + toolName;
    if (isExecutable(managed)) {
      // Refused rather than skipped for PATH: the user put it there.
      EQO_CHECK(checkToolsDir(toolsDir_));
      // The directory is checked as well because write access to it allows swapping the file,
      // whatever the file's own mode says.
      EQO_CHECK(checkManagedTool(managed));
      return Tool{toolName, managed, Source::Managed};
    }
  }
  if (auto found = proc::lookPath(name, env_.value("PATH"))) {
    return Tool{toolName, *found, Source::Path};
  }
  return failf(
      "{} not found: no {} override, none in {}, and not on PATH. Run `task tools` in the eqo "
      "repo, or install {}",
      toolName, var, toolsDir_, toolName);
}

}  // namespace eqo::identity

namespace eqo::identity {

Result<Tool> planTool(const Resolver* resolver, std::string_view name) {
  if (resolver != nullptr) return resolver->resolve(name);
  // Nothing was searched here: the name doubles as the path, and Source::Path is only nominal.
  return Tool{std::string(name), std::string(name), Source::Path};
}

Result<Tool> probeTool(const Resolver* resolver, const proc::Runner* runner, std::string_view name,
                       const std::string& notOnPath) {
  if (resolver != nullptr) return resolver->resolve(name);
  if (runner != nullptr) {
    if (auto path = runner->lookPath(name)) return Tool{std::string(name), *path, Source::Path};
  }
  return fail(Error(notOnPath));
}

}  // namespace eqo::identity
