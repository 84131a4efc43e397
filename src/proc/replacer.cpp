#include "proc/replacer.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

#include "proc/runner.hpp"
#include "proc/spawn.hpp"
#include "util/files.hpp"
#include "util/signals.hpp"

namespace eqo::proc {
namespace {}  // namespace

Error ExecReplacer::exec(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  auto path = lookPath(program, environment_.value("PATH"));
  if (!path) return path.error();

  std::vector<std::string> argv = args.empty() ? std::vector<std::string>{program} : args;
  std::vector<std::string> envp = withoutWithheld(env);
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(envp);

  // Whatever the streams still buffer would be lost with the image.
  std::cout.flush();
  std::cerr.flush();
  SignalCanceller::restoreMask();
  ::execve(path->c_str(), cArgv.data(), cEnv.data());
  int saved = errno;
  // Still eqo: SIGINT and SIGTERM must keep reaching the signal watcher only.
  SignalCanceller::blockCancelSignals();
  Error e = errnoError(saved);
  if (saved == ENOENT) return std::move(e).mark(kErrNotFound);
  return e;
}

}  // namespace eqo::proc
