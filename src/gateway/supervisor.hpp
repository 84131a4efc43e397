#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/blocking_pool.hpp"
#include "gateway/lock_probe.hpp"
#include "gateway/log.hpp"
#include "gateway/status_client.hpp"
#include "gateway/syncer_log.hpp"
#include "proc/async_child.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/fd.hpp"

namespace eqo::gateway {

// The waits of a supervisor. Tests shorten them.
struct SupervisorSchedule {
  std::chrono::nanoseconds firstDelay = std::chrono::seconds(5);
  // The delay doubles after each short run while it is below this.
  std::chrono::nanoseconds doubleBelow = std::chrono::seconds(60);
  // A run longer than this starts the delays over.
  std::chrono::nanoseconds longRun = std::chrono::minutes(10);
  std::chrono::nanoseconds blockedWait = std::chrono::seconds(30);
  // Between SIGTERM and SIGKILL when a syncer is stopped.
  std::chrono::nanoseconds stopGrace = std::chrono::seconds(2);
};

// A WhatsApp handle the gateway keeps a syncer for: its label and the wacli
// account behind it.
struct SyncedAccount {
  std::string label;
  std::string account;
  std::string name() const { return "whatsapp:" + label; }
};

// What a supervisor needs from the gateway.
struct SupervisorEnv {
  boost::asio::io_context& loop;
  BlockingPool& pool;
  ContextPtr context;  // ends with the gateway
  const Clock& clock;
  LogFn log;
  LockOwnerFn lockOwner;
  SupervisorSchedule schedule;
  // Applies a change to the handle's status.
  std::function<void(const std::function<void(HandleStatus&)>&)> update;
  // The syncer's command, without its output descriptors.
  proc::AsyncCommand command;
  std::string logFile;  // empty: the child's output is discarded
};

// Keeps one `wacli sync --follow` of a handle running: probes the store
// lock, waits while another process holds it, restarts a syncer that ended
// after a growing delay, and steps aside for exclusive operations. Lives on
// the event loop.
class Supervisor {
 public:
  using Operation = std::function<Result<>()>;  // runs on the pool
  using Done = std::function<void(Result<>)>;   // runs on the loop

  Supervisor(SyncedAccount handle, SupervisorEnv env);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  void start();
  // Stops the syncer (SIGTERM, then SIGKILL after the grace) and every wait.
  void stop();
  // Runs `operation` while the syncer is stopped; the syncer comes back
  // afterwards without counting a restart.
  void exclusive(Operation operation, Done done);

 private:
  void probe();
  void onProbe(int owner);
  void startRun();
  void onRunEnd(const std::string& exitText);
  void runExclusive();
  void wait(std::chrono::nanoseconds delay, std::function<void()> then);
  void log(const std::string& line) const {
    if (env_.log) env_.log(line);
  }

  SyncedAccount handle_;
  SupervisorEnv env_;
  boost::asio::steady_timer timer_;
  std::unique_ptr<proc::AsyncChild> child_;
  std::shared_ptr<SyncerLog> log_;  // the syncer's log while it runs
  std::chrono::steady_clock::time_point runStarted_;
  std::chrono::nanoseconds delay_;
  bool stopped_ = false;
  bool pausing_ = false;
  bool parked_ = false;  // waiting for an exclusive operation to end
  struct Pending {
    Operation operation;
    Done done;
  };
  std::optional<Pending> pending_;
};

}  // namespace eqo::gateway
