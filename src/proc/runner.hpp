#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::proc {

// The program was not found on PATH (or at the given path).
inline constexpr Sentinel kErrNotFound{"executable file not found in $PATH"};
// The child exited with a non-zero status or was ended by a signal.
inline constexpr Sentinel kErrExit{"child process failed"};
// The child wrote more than its limit on a stream and was killed.
inline constexpr Sentinel kErrOutputLimit{"output limit exceeded"};

// One child process to run.
struct Command {
  std::string program;            // a path, or a bare name searched on PATH
  std::vector<std::string> args;  // the arguments after word 0
  // Word 0 the child sees; the program when empty.
  std::string argv0;
  // The whole environment of the child; the runner's inherited environment
  // when absent. `extraEnv` and `unsetEnv` apply on top of either.
  std::optional<std::vector<std::string>> env;
  std::vector<std::string> extraEnv;  // "KEY=value", appended (overriding)
  std::vector<std::string> unsetEnv;  // keys removed
  // Written to the child's standard input, which is then closed; without it
  // the child reads /dev/null.
  std::optional<std::string> stdinData;
  // An open descriptor the child reads as its standard input instead (the
  // caller keeps and closes it), for feeding a child while it runs.
  int stdinFd = -1;
  // Called with the child's pid right after it started.
  std::function<void(pid_t)> onStart;
  // When set, the child's output on that stream is handed over piece by
  // piece as it arrives instead of being collected in Completed.
  std::function<void(std::string_view)> outSink;
  std::function<void(std::string_view)> errSink;
  // The most bytes taken from a stream (0: no limit). Past it the runner
  // stops reading, kills the child's group and fails with kErrOutputLimit;
  // what came within the limit is kept (or was handed to the sink).
  std::size_t outLimit = 0;
  std::size_t errLimit = 0;
  // SIGKILL the child when the thread that runs it ends, so that it cannot
  // outlive this process even when this process is killed outright.
  bool dieWithParent = false;
};

// What a finished (or failed) run left behind. The streams hold everything
// collected (but not what went to a sink), also when the run failed.
struct Completed {
  std::string out;
  std::string err;
  int exitCode = -1;           // -1 when the child did not exit normally
  std::optional<Error> error;  // why the run failed; empty on exit status 0
  // Which stream went past its limit, when the run failed with kErrOutputLimit.
  bool outOverLimit = false;
  bool errOverLimit = false;

  bool ok() const { return !error.has_value(); }
};

// Starts outside programs with both output streams captured apart. The child
// runs in its own process group, which is killed when the context ends.
class Runner {
 public:
  virtual ~Runner() = default;

  // The absolute path of `name` on PATH, or `name` itself when it holds a
  // slash and is executable.
  virtual Result<std::string> lookPath(std::string_view name) const = 0;
  virtual Completed run(const ContextPtr& context, const Command& command) = 0;

  // The program with the inherited environment.
  Completed run(const ContextPtr& context, const std::string& program,
                const std::vector<std::string>& args) {
    return run(context, Command{.program = program, .args = args});
  }
  // The same with `extraEnv` appended to the inherited environment.
  Completed runEnv(const ContextPtr& context, const std::vector<std::string>& extraEnv,
                   const std::string& program, const std::vector<std::string>& args) {
    return run(context, Command{.program = program, .args = args, .extraEnv = extraEnv});
  }
};

// The POSIX runner: posix_spawn with close-on-exec pipes and a poll loop.
class ProcessRunner final : public Runner {
 public:
  // `inherited` is the environment children get when a command names none;
  // its PATH is the one searched.
  explicit ProcessRunner(Environment inherited) : inherited_(std::move(inherited)) {}

  Result<std::string> lookPath(std::string_view name) const override;
  using Runner::run;
  Completed run(const ContextPtr& context, const Command& command) override;

 private:
  Environment inherited_;
};

// Go's exec.LookPath over an explicit PATH value.
Result<std::string> lookPath(std::string_view name, std::string_view pathVariable);

// A regular file (or a link to one) with at least one execute bit.
bool isExecutableFile(const std::string& path);

// The key of an environment entry: the text before the first '=', or the
// whole entry when it has none.
std::string envKey(std::string_view entry);

// `base` without the entries whose key is in `unset` or set by `extra`, then
// `extra` in its own order.
std::vector<std::string> mergeEnv(const std::vector<std::string>& base,
                                  const std::vector<std::string>& extra,
                                  const std::vector<std::string>& unset);

// The variables that hold eqo's own secrets: no tool needs them, so no child
// (tool, browser, replaced process) inherits them. A child eqo that needs
// one gets it through Command::extraEnv, the one explicit way.
inline constexpr std::string_view kWithheldVariables[] = {"EQO_MASTER_KEY"};

// `env` without the entries of the withheld variables.
std::vector<std::string> withoutWithheld(std::vector<std::string> env);

}  // namespace eqo::proc
