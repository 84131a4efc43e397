/*
 * Runs a program with pipes on its three standard streams and returns its output and status.
 * runProgram() feeds the input and collects both outputs in one poll loop, because serving one
 * stream at a time could block both sides once a pipe is full. The loop normally ends when both
 * outputs reach end of file or the timeout passes, and only then is the child waited for. runEqo()
 * and runEqoAtHome() just prepare arguments and environment for it.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "proc/spawn.hpp"

namespace eqo::testing {
namespace {

// O_CLOEXEC keeps a program started from another thread from inheriting an end and holding the
// pipe open. The struct does not close its ends; runProgram() does that with closeFd().
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read = fds[0];
    write = fds[1];
  }
};

// The program's path, searched on the child's PATH as a shell would; no
// setenv, so that tests may run programs from several threads.
std::string resolveProgram(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  // The comparison includes the end so that an empty last entry counts: with "/bin:" the second
  // round starts at 5, the size of the path, and the empty entry means the current directory.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  Pipe in, out, err;
  auto env = options.env;
  env.try_emplace("PATH", "/usr/bin:/bin");
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  auto spawned = proc::spawn({.program = resolveProgram(argv[0], env["PATH"]),
                              .argv = argv,
                              .env = std::move(entries),
                              .stdinFd = in.read,
                              .stdoutFd = out.write,
                              .stderrFd = err.write});
  // The parent has to drop its copies of the child's ends: while it held a write end itself,
  // reading the output would never reach end of file.
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  RunResult result;
  if (!spawned) {
    closeFd(in.write);
    closeFd(out.read);
    closeFd(err.read);
    result.status = 127;
    result.err = "spawn failed";
    return result;
  }

  const pid_t pid = *spawned;
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  // Without input the child sees end of file at once. The descriptor becomes -1, an entry that
  // poll() ignores.
  if (options.input.empty()) closeFd(in.write);
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    // After an interrupted poll() the revents are still the zeros set above, so the rest of the
    // round does nothing and the loop tries again.
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[65536];
    // Reads on any event, not just POLLIN: a hang-up without data gives a read of 0, which closes
    // the descriptor and so brings the loop to its end.
    auto drain = [&](int& fd, short revents, std::string& sink) {
      if (fd < 0 || revents == 0) return;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeFd(fd);
      }
    };
    drain(out.read, fds[0].revents, result.out);
    drain(err.read, fds[1].revents, result.err);
    if (in.write >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in.write, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // On a lasting write error the rest of the input is given up by counting it as written,
      // which closes the pipe while the output is still collected.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
      if (written >= options.input.size()) closeFd(in.write);
    }
  }
  closeFd(in.write);
  closeFd(out.read);
  closeFd(err.read);
  int status = proc::waitForExit(pid);
  if (killed) {
    result.status = 128 + SIGKILL;
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

RunResult runEqo(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{EQO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, options);
}

RunResult runEqoAtHome(const std::string& home, const std::vector<std::string>& args) {
  RunOptions options;
  options.env = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}};
  return runEqo(args, options);
}

}  // namespace eqo::testing
