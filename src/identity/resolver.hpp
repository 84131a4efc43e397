#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "identity/model.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::identity {

// Finds the executable of an outside tool.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Result<Tool> resolve(std::string_view name) const = 0;
};

// EQO_TOOL_<NAME>, then the managed `tools` directory, then PATH.
class PathResolver final : public Resolver {
 public:
  // `toolsDir` is empty when the home directory is unknown.
  PathResolver(Environment env, std::string toolsDir)
      : env_(std::move(env)), toolsDir_(std::move(toolsDir)) {}

  Result<Tool> resolve(std::string_view name) const override;

 private:
  Environment env_;
  std::string toolsDir_;
};

// EQO_TOOL_ and the name in upper case, every '-' turned into '_'.
std::string overrideEnv(std::string_view name);

// The managed tools directory inside the configuration directory; empty
// when that cannot be determined.
std::string toolsDir(const Environment& env);

// A readable status, not a directory, and at least one execute bit.
bool isExecutable(const std::string& path);

// A tool from the managed directory runs with the user's tokens, so that
// directory and the tool in it must be owned by the user (or root) and
// writable by nobody else, the rule ssh applies to ~/.ssh. These fail with
// the reason otherwise; a path that does not exist passes.
Result<> checkToolsDir(const std::string& dir);
Result<> checkManagedTool(const std::string& path);

}  // namespace eqo::identity

namespace eqo::proc {
class Runner;
}

namespace eqo::identity {

// How an adapter finds its tool for a plan: through the resolver, or — with
// none — the bare name, unresolved.
Result<Tool> planTool(const Resolver* resolver, std::string_view name);

// How an adapter finds its tool for probes and health checks: through the
// resolver, or — with none — the runner's PATH search, failing with
// `notOnPath`.
Result<Tool> probeTool(const Resolver* resolver, const proc::Runner* runner, std::string_view name,
                       const std::string& notOnPath);

}  // namespace eqo::identity
