#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gateway/api/job.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::gateway::api {

inline constexpr std::size_t kQueueCapacity = 256;
inline constexpr Sentinel kErrQueueFull{"send queue is full"};

// Runs one job on the worker; the result is the job's outcome. A send's
// message id and a creation's JID are set through SendQueue::update.
using JobRunner = std::function<Result<>(const std::shared_ptr<Job>&)>;
// Told each finished job (for the log line).
using JobFinished = std::function<void(const Job&)>;

// The job table and the first-in first-out queue of sends and group
// creations, with the single worker that runs them spaced `gap` apart
// (measured from the end of one job to the start of the next).
class SendQueue {
 public:
  SendQueue(const Clock& clock, std::chrono::nanoseconds gap, JobRunner runner,
            JobFinished finished);
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Enters the job in the table and offers it to the queue; when the queue
  // is full the job ends at once as failed and kErrQueueFull comes back.
  Result<> enqueue(std::shared_ptr<Job> job);
  // A copy of the job, taken under the mutex.
  std::optional<Job> find(const std::string& id) const;
  // Changes a job's mutable fields under the mutex.
  void update(const std::shared_ptr<Job>& job, const std::function<void(Job&)>& mutation);

  // Starts the worker; it ends when `context` does or stop() is called.
  void start(const ContextPtr& context);
  void stop();

 private:
  void work();
  bool waitGap(std::chrono::steady_clock::time_point until);
  void finish(const std::shared_ptr<Job>& job, const Result<>& outcome);
  void prune();

  const Clock& clock_;
  std::chrono::nanoseconds gap_;
  JobRunner runner_;
  JobFinished finished_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::shared_ptr<Job>> ch_;
  bool stopped_ = false;
  Context::Subscription stopOnDone_;
  std::thread worker_;
};

}  // namespace eqo::gateway::api
