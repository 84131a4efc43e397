#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/api/job.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace eqo::gateway::api {

inline constexpr std::size_t kQueueCapacity = 256;
inline constexpr Sentinel kErrQueueFull{"send queue is full"};

// Runs one job (blocking, off the loop); the result is the job's outcome. A
// send's message id and a creation's JID are set through SendQueue::update.
using JobRunner = std::function<Result<>(const std::shared_ptr<Job>&)>;
// Told each finished job (for the log line).
using JobFinished = std::function<void(const Job&)>;

// Where the queue runs: its pacing and bookkeeping on the event loop, each
// job's blocking work handed off the loop and its end reported back.
struct QueueLoop {
  boost::asio::io_context& loop;
  std::function<void(std::function<Result<>()> work, std::function<void(Result<>)> then)> offload;
};

// The job table and the first-in first-out queue of sends and group
// creations, run one at a time spaced `gap` apart (measured from the end of
// one job to the start of the next) by a timer on the event loop.
class SendQueue {
 public:
  SendQueue(const Clock& clock, std::chrono::nanoseconds gap, JobRunner runner,
            JobFinished finished);
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Enters the job in the table and offers it to the queue; when the queue
  // is full the job ends at once as failed and kErrQueueFull comes back.
  // Any thread.
  Result<> enqueue(std::shared_ptr<Job> job);
  // A copy of the job, taken under the mutex. Any thread.
  std::optional<Job> find(const std::string& id) const;
  // Changes a job's mutable fields under the mutex. Any thread.
  void update(const std::shared_ptr<Job>& job, const std::function<void(Job&)>& mutation);

  // Starts running jobs; on the loop's thread or before the loop runs.
  void start(QueueLoop where);
  // Runs no further job and removes the files of those still waiting; the
  // job in hand finishes by itself. On the loop's thread.
  void stop();

 private:
  void pump();
  void runNext();
  void onJobEnd(const std::shared_ptr<Job>& job, const Result<>& outcome);
  void finish(const std::shared_ptr<Job>& job, const Result<>& outcome);
  void prune();
  void dropWaiting();

  const Clock& clock_;
  std::chrono::nanoseconds gap_;
  JobRunner runner_;
  JobFinished finished_;
  mutable std::mutex mu_;  // guards jobs_, ch_ and the jobs' mutable fields
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::shared_ptr<Job>> ch_;
  // The loop's own.
  std::optional<QueueLoop> where_;
  std::optional<boost::asio::steady_timer> gapTimer_;
  std::optional<std::chrono::steady_clock::time_point> previousEnd_;
  bool busy_ = false;
  bool waiting_ = false;  // the gap timer is set
  bool stopped_ = false;
};

}  // namespace eqo::gateway::api
