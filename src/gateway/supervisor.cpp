#include "gateway/supervisor.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "proc/exit_text.hpp"
#include "util/duration.hpp"
#include "util/files.hpp"

namespace eqo::gateway {

Supervisor::Supervisor(SyncedAccount handle, SupervisorEnv env)
    : handle_(std::move(handle)),
      env_(std::move(env)),
      timer_(env_.loop),
      delay_(env_.schedule.firstDelay) {}

void Supervisor::start() {
  probe();
}

// Returns before the child is gone. Its end still reaches onRunEnd(), where stopped_ prevents a
// restart.
void Supervisor::stop() {
  stopped_ = true;
  timer_.cancel();
  if (child_) child_->stop(env_.schedule.stopGrace);
}

void Supervisor::probe() {
  if (stopped_) return;
  env_.pool.run([lockOwner = env_.lockOwner, context = env_.context,
                 account = handle_.account] { return lockOwner(context, account); },
                [this](int owner) { onProbe(owner); });
}

void Supervisor::onProbe(int owner) {
  if (stopped_) return;
  // Any value but 0 blocks, including the -1 of an unnamed holder.
  if (owner != 0) {
    env_.update([owner](HandleStatus& s) {
      s.blockedBy = owner;
      s.running = false;
    });
    log(fmt::format("eqo serve: {} store held by pid {}; waiting", handle_.name(), owner));
    return wait(env_.schedule.blockedWait, [this] { probe(); });
  }
  env_.update([](HandleStatus& s) { s.blockedBy = 0; });
  // An exclusive operation arrived while the probe was out. Starting now would put a syncer beside
  // it; runExclusive() probes again when it is done.
  if (pausing_) {
    parked_ = true;
    return;
  }
  startRun();
}

void Supervisor::startRun() {
  runStarted_ = std::chrono::steady_clock::now();
  proc::AsyncCommand command = env_.command;
  if (!env_.logFile.empty()) log_ = SyncerLog::open(env_.loop, env_.logFile);
  if (log_) {
    command.outFd = log_->childFd();
    command.errFd = log_->childFd();
  }
  auto child = proc::AsyncChild::spawn(env_.loop, command, [this](int status) {
    child_.reset();
    onRunEnd(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "exited" : proc::exitText(status));
  });
  if (log_) log_->start();
  if (!child) return onRunEnd(child.error().message());
  child_ = std::move(*child);
  pid_t pid = child_->pid();
  TimePoint now = env_.clock.now();
  env_.update([pid, now](HandleStatus& s) {
    s.running = true;
    s.pid = pid;
    s.startedAt = now;
  });
  log(fmt::format("eqo serve: {} syncer started (pid {})", handle_.name(), pid));
}

void Supervisor::onRunEnd(const std::string& exitText) {
  if (log_) log_->finish();
  log_.reset();
  if (stopped_) return;
  if (pausing_) {
    env_.update([](HandleStatus& s) {
      s.running = false;
      s.pid = 0;
    });
    parked_ = true;
    return runExclusive();
  }
  env_.update([&exitText](HandleStatus& s) {
    s.running = false;
    s.pid = 0;
    s.lastExit = exitText;
    s.restarts++;
  });
  auto lasted = std::chrono::steady_clock::now() - runStarted_;
  if (lasted > env_.schedule.longRun) delay_ = env_.schedule.firstDelay;
  log(fmt::format("eqo serve: {} syncer {}; restarting in {}", handle_.name(), exitText,
                  formatDuration(delay_)));
  wait(delay_, [this] {
    if (delay_ < env_.schedule.doubleBelow) delay_ *= 2;
    probe();
  });
}

void Supervisor::exclusive(Operation operation, Done done) {
  pausing_ = true;
  pending_ = Pending{std::move(operation), std::move(done)};
  if (child_) {
    child_->stop(env_.schedule.stopGrace);  // onRunEnd runs the operation
  } else {
    // No child runs, so the operation can go ahead; a restart wait or probe still pending will
    // park in onProbe() if it gets there first.
    runExclusive();
  }
}

void Supervisor::runExclusive() {
  if (!pending_) return;
  auto pending = std::move(*pending_);
  pending_.reset();
  env_.pool.run(std::move(pending.operation), [this, done = std::move(pending.done)](Result<> r) {
    // Cleared before done(), which may therefore ask for another exclusive operation.
    pausing_ = false;
    done(std::move(r));
    // If not parked, a wait or a probe is still pending and carries the cycle on by itself.
    if (parked_) {
      parked_ = false;
      probe();
    }
  });
}

// Setting a new expiry cancels an earlier wait, so there is one at a time. stopped_ covers a timer
// that had expired just before stop() cancelled it.
void Supervisor::wait(std::chrono::nanoseconds delay, std::function<void()> then) {
  timer_.expires_after(delay);
  timer_.async_wait([this, then = std::move(then)](const boost::system::error_code& ec) {
    if (!ec && !stopped_) then();
  });
}

}  // namespace eqo::gateway
