/*
 * Finds a program, runs it as a child and collects what it prints, under a context that can end it
 * early. ProcessRunner::run resolves the path, builds the environment and pipes and spawns the
 * child; a Pump then moves input and output in one poll loop on the calling thread. The context's
 * callback kills the child's group and wakes that loop through an eventfd. The end has a fixed
 * order: wait without reaping, drop the callback, then reap, so that the kill doesn't meet a
 * reused pid.
 */
#include "proc/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

#include "proc/exit_text.hpp"
#include "proc/spawn.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"

namespace eqo::proc {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the pipes may stay open after the group was killed; a grandchild
// that left the group must not keep the caller waiting for ever.
constexpr auto kDrainAfterKill = std::chrono::seconds(2);

Error lookupError(std::string_view name, std::string_view why) {
  return errorf("exec: {}: {}", quote(name), why);
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of programs started meanwhile on other threads; a stray
  // copy of a write end would hold back end-of-file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Writes to the child's stdin without letting SIGPIPE end this process when
// the child has already closed its end.
ssize_t writeNoSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  // A write to a closed pipe raises SIGPIPE on this thread, where it is now pending. It has to be
  // taken off before the old mask returns, or it would be delivered then; the zero timeout means
  // no waiting.
  if (n < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// The poll loop: feeds stdin, drains both output pipes, and kills the
// child's group once when `wake` fires (the context ended).
class Pump {
 public:
  using Sink = std::function<void(std::string_view)>;

  // One output pipe and what may be taken from it.
  struct Stream {
    Fd fd;
    Sink sink;
    std::size_t limit = 0;  // 0: no limit
    std::size_t taken = 0;
    bool overLimit = false;
  };

  // `input` is the command's own text, never copied: it may be a secret that
  // its owner wipes.
  Pump(pid_t pid, Stream out, Stream err, Fd in, std::string_view input, int wake)
      : pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        in_(std::move(in)),
        input_(input),
        wake_(wake) {
    // A blocking write to a full pipe could deadlock, since the child may itself be stuck writing
    // output that this thread isn't reading. The flag sits on the write end alone, so the child's
    // reads still block.
    if (in_.valid()) ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
    if (in_.valid() && input_.empty()) in_.reset();
  }

  void run(std::string& outText, std::string& errText) {
    while (out_.fd.valid() || err_.fd.valid()) {
      pollfd fds[4];
      int n = 0;
      auto add = [&](int fd, short events) { fds[n++] = pollfd{fd, events, 0}; };
      if (out_.fd.valid()) add(out_.fd.get(), POLLIN);
      if (err_.fd.valid()) add(err_.fd.get(), POLLIN);
      if (in_.valid()) add(in_.get(), POLLOUT);
      // The eventfd is never read and so stays readable; left in the set after the kill, it would
      // make every poll return at once.
      if (!killed_) add(wake_, POLLIN);
      int timeout = -1;
      if (killed_) {
        // After the kill the wait is bounded by what is left of the drain allowance: 1.5 seconds
        // after it, poll gets 500 ms. Less than a millisecond rounds down to 0 and ends the loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            killedAt_ + kDrainAfterKill - SteadyClock::now());
        if (left.count() <= 0) return;
        timeout = static_cast<int>(left.count());
      }
      int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready == 0) return;  // drain allowance after the kill used up
      for (int i = 0; i < n; ++i) {
        // poll reports hang-ups and errors unasked, so any event is passed on and the read or
        // write finds out what happened. The valid() tests below matter because an earlier handler
        // in this pass may have closed a descriptor.
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == wake_) {
          kill();
        } else if (out_.fd.valid() && fds[i].fd == out_.fd.get()) {
          drain(out_, outText);
        } else if (err_.fd.valid() && fds[i].fd == err_.fd.get()) {
          drain(err_, errText);
        } else if (in_.valid() && fds[i].fd == in_.get()) {
          feed();
        }
      }
    }
  }

  bool outOverLimit() const { return out_.overLimit; }
  bool errOverLimit() const { return err_.overLimit; }

 private:
  // The context's callback has killed the group; give the pipes a short
  // while to reach their end.
  void kill() {
    killed_ = true;
    killedAt_ = SteadyClock::now();
    in_.reset();
  }

  void drain(Stream& stream, std::string& into) {
    char buffer[65536];
    // One read per wake-up: the pipe is blocking, so a second read with nothing waiting would hold
    // up the other descriptors.
    ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      std::size_t size = static_cast<std::size_t>(n);
      // With limit 10 and 7 taken, a read of 5 is over: 3 bytes are still handed on, then the
      // stream is stopped. Output of exactly 10 bytes passes, since it takes a further byte to
      // exceed the 0 left.
      bool over = stream.limit != 0 && size > stream.limit - stream.taken;
      if (over) size = stream.limit - stream.taken;
      stream.taken += size;
      if (size > 0) {
        if (stream.sink) {
          stream.sink(std::string_view(buffer, size));
        } else {
          into.append(buffer, size);
        }
      }
      if (over) stopOver(stream);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      stream.fd.reset();
    }
  }

  // A stream went past its limit: nothing more is read from it, and the
  // group that writes it is ended.
  void stopOver(Stream& stream) {
    stream.overLimit = true;
    stream.fd.reset();
    ::kill(-pid_, SIGKILL);
    // A repeat would restart the drain allowance.
    if (!killed_) kill();
  }

  void feed() {
    ssize_t n = writeNoSigpipe(in_.get(), input_.data() + written_, input_.size() - written_);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      if (written_ == input_.size()) in_.reset();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      in_.reset();
    }
  }

  pid_t pid_;
  Stream out_;
  Stream err_;
  Fd in_;
  std::string_view input_;
  // Below input_.size() as long as in_ is open: empty input closes it in the constructor, and feed
  // closes it after the last byte.
  std::size_t written_ = 0;
  int wake_;
  bool killed_ = false;
  SteadyClock::time_point killedAt_;
};

// Waits until the child has ended without reaping it, so that its pid (and
// group id) cannot be reused while the kill callback may still fire.
void awaitExit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return;
  }
}

// Go's wording for how a child ended: "exit status 1", "signal: killed".
void describeStatus(int status, bool killedByUs, const ContextPtr& context, Completed& result) {
  if (status < 0) {
    result.error = Error("wait: no child process").mark(kErrExit);
    return;
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
    if (result.exitCode != 0) {
      result.error = errorf("exit status {}", result.exitCode).mark(kErrExit);
    }
    return;
  }
  std::string text = exitText(status);
  // The context's error becomes the cause when its callback sent the kill, so callers can tell a
  // cancelled run from a child that died of some other signal.
  if (killedByUs && context->err()) {
    result.error = Error::withCause(text, *context->err()).mark(kErrExit);
  } else {
    result.error = Error(text).mark(kErrExit);
  }
}

}  // namespace

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  // Any one execute bit is enough: 0755 passes, 0644 doesn't. Whether this user may run the file
  // shows at exec.
  return (st.st_mode & 0111) != 0;
}

Result<std::string> lookPath(std::string_view name, std::string_view pathVariable) {
  std::string wanted(name);
  if (wanted.find('/') != std::string::npos) {
    if (isExecutableFile(wanted)) return wanted;
    struct stat st {};
    if (::stat(wanted.c_str(), &st) != 0) {
      int saved = errno;
      Error e = lookupError(name, errnoError(saved).message());
      if (saved == ENOENT) return fail(std::move(e).mark(kErrNotFound));
      return fail(std::move(e));
    }
    return fail(lookupError(name, S_ISDIR(st.st_mode) ? "is a directory" : "permission denied"));
  }
  if (!wanted.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t colon = pathVariable.find(':', start);
      std::string dir(
          pathVariable.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + wanted;
      if (isExecutableFile(candidate)) {
        // The first match decides, even when it is refused: with PATH ":/bin" the empty entry
        // means the current directory, so an executable ./ls makes "ls" fail here instead of
        // falling through to /bin/ls.
        if (candidate.front() != '/') {
          return fail(
              lookupError(name, "cannot run executable found relative to current directory"));
        }
        return candidate;
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return fail(lookupError(name, kErrNotFound.text).mark(kErrNotFound));
}

std::string envKey(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

std::vector<std::string> mergeEnv(const std::vector<std::string>& base,
                                  const std::vector<std::string>& extra,
                                  const std::vector<std::string>& unset) {
  std::set<std::string, std::less<>> drop(unset.begin(), unset.end());
  // Names in extra are dropped from base too, so an override replaces the entry rather than
  // doubling it, and it beats unset: base {A=1, B=2}, extra {B=3}, unset {A, B} gives {B=3}.
  for (const auto& entry : extra) drop.insert(envKey(entry));
  std::vector<std::string> out;
  out.reserve(base.size() + extra.size());
  for (const auto& entry : base) {
    if (!drop.contains(envKey(entry))) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<std::string> withoutWithheld(std::vector<std::string> env) {
  std::erase_if(env, [](const std::string& entry) {
    return std::ranges::find(kWithheldVariables, std::string_view(envKey(entry))) !=
           std::end(kWithheldVariables);
  });
  return env;
}

Result<std::string> ProcessRunner::lookPath(std::string_view name) const {
  return proc::lookPath(name, inherited_.value("PATH"));
}

Completed ProcessRunner::run(const ContextPtr& context, const Command& command) {
  Completed result;
  if (auto err = context->err()) {
    result.error = *err;
    return result;
  }
  auto path = lookPath(command.program);
  if (!path) {
    result.error = path.error();
    return result;
  }

  std::vector<std::string> argv;
  argv.push_back(command.argv0.empty() ? command.program : command.argv0);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  // Only an explicit extraEnv entry hands a withheld variable on.
  std::vector<std::string> env =
      mergeEnv(withoutWithheld(command.env ? *command.env : inherited_.entries()), command.extraEnv,
               command.unsetEnv);

  auto out = makePipe();
  auto err = makePipe();
  if (!out || !err) {
    result.error = out ? err.error() : out.error();
    return result;
  }
  Fd stdinRead;
  Fd stdinWrite;
  if (command.stdinFd < 0 && command.stdinData) {
    auto in = makePipe();
    if (!in) {
      result.error = in.error();
      return result;
    }
    stdinRead = std::move(in->read);
    stdinWrite = std::move(in->write);
  }

  auto spawned = spawn({.program = *path,
                        .argv = std::move(argv),
                        .env = std::move(env),
                        .stdinFd = command.stdinFd >= 0 ? command.stdinFd
                                   : stdinRead.valid()  ? stdinRead.get()
                                                        : kDevNull,
                        .stdoutFd = out->write.get(),
                        .stderrFd = err->write.get(),
                        .defaultSignals = true,
                        .dieWithParent = command.dieWithParent});
  // The parent's copies of the child's ends go whether or not the spawn worked. An open write end
  // here would keep the output pipes from reaching their end, and an open read end would hide that
  // the child stopped reading.
  stdinRead.reset();
  out->write.reset();
  err->write.reset();
  if (!spawned) {
    Error e = errorf("fork/exec {}: {}", *path, errnoError(spawned.error()).message());
    // ENOENT is possible although lookPath found the file, for instance when a script's
    // interpreter is missing.
    result.error = spawned.error() == ENOENT ? std::move(e).mark(kErrNotFound) : std::move(e);
    return result;
  }
  const pid_t pid = *spawned;
  if (command.onStart) command.onStart(pid);

  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::atomic<bool> killed = false;
  auto subscription = context->onDone([fd = wake.get(), pid, &killed] {
    // Set before the signal goes out, so that describeStatus finds it true once that kill has
    // ended the child.
    killed = true;
    ::kill(-pid, SIGKILL);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
  Pump pump(pid, {.fd = std::move(out->read), .sink = command.outSink, .limit = command.outLimit},
            {.fd = std::move(err->read), .sink = command.errSink, .limit = command.errLimit},
            std::move(stdinWrite),
            command.stdinData ? std::string_view(*command.stdinData) : std::string_view(),
            wake.get());
  pump.run(result.out, result.err);
  // The child may run on after closing its outputs; the callback stays armed meanwhile and can
  // still end it.
  awaitExit(pid);
  subscription.reset();
  int status = waitForExit(pid);
  describeStatus(status, killed, context, result);
  result.outOverLimit = pump.outOverLimit();
  result.errOverLimit = pump.errOverLimit();
  // The kill in stopOver would show up as "signal: killed", so the limit error replaces whatever
  // describeStatus set. When both streams went over, standard output is the one named.
  if (result.outOverLimit || result.errOverLimit) {
    result.error =
        errorf("{} went past {} bytes", result.outOverLimit ? "standard output" : "standard error",
               result.outOverLimit ? command.outLimit : command.errLimit)
            .mark(kErrOutputLimit);
  }
  return result;
}

}  // namespace eqo::proc
