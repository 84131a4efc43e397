#include "gateway/api/send_queue.hpp"

namespace eqo::gateway::api {
namespace {

constexpr auto kJobsKept = std::chrono::hours(24);

}  // namespace

SendQueue::SendQueue(const Clock& clock, std::chrono::nanoseconds gap, JobRunner runner,
                     JobFinished finished)
    : clock_(clock), gap_(gap), runner_(std::move(runner)), finished_(std::move(finished)) {}

SendQueue::~SendQueue() {
  stop();
  stopOnDone_.reset();
  if (worker_.joinable()) worker_.join();
  // Jobs still waiting are lost, but not their files.
  for (const auto& job : ch_) {
    if (job->cleanup) job->cleanup();
  }
}

Result<> SendQueue::enqueue(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    jobs_[job->id] = job;
    if (ch_.size() < kQueueCapacity) {
      ch_.push_back(job);
      wake_.notify_all();
      return {};
    }
  }
  finish(job, fail(kErrQueueFull));
  return fail(kErrQueueFull);
}

std::optional<Job> SendQueue::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return *it->second;
}

void SendQueue::update(const std::shared_ptr<Job>& job, const std::function<void(Job&)>& mutation) {
  std::lock_guard lock(mu_);
  mutation(*job);
}

void SendQueue::start(const ContextPtr& context) {
  stopOnDone_ = context->onDone([this] { stop(); });
  worker_ = std::thread([this] { work(); });
}

void SendQueue::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  wake_.notify_all();
}

bool SendQueue::waitGap(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  return !wake_.wait_until(lock, until, [this] { return stopped_; });
}

void SendQueue::work() {
  std::optional<std::chrono::steady_clock::time_point> previousEnd;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopped_ || !ch_.empty(); });
      if (stopped_) return;
      job = ch_.front();
      ch_.pop_front();
    }
    if (previousEnd && !waitGap(*previousEnd + gap_)) {
      // Back among the waiting jobs, whose files go when the queue does.
      std::lock_guard lock(mu_);
      ch_.push_front(std::move(job));
      return;
    }
    update(job, [](Job& j) { j.state = j.kind == kKindCreateGroup ? "creating" : "sending"; });
    Result<> outcome = runner_(job);
    previousEnd = std::chrono::steady_clock::now();
    finish(job, outcome);
    if (finished_) finished_(*find(job->id));
    prune();
  }
}

void SendQueue::finish(const std::shared_ptr<Job>& job, const Result<>& outcome) {
  std::function<void()> cleanup;
  {
    std::lock_guard lock(mu_);
    job->done = clock_.now();
    if (!outcome) {
      job->state = "failed";
      job->error = outcome.error().message();
    } else {
      job->state = job->kind == kKindCreateGroup ? "done" : "sent";
    }
    cleanup = std::move(job->cleanup);
    job->cleanup = nullptr;
  }
  if (cleanup) cleanup();
}

void SendQueue::prune() {
  std::lock_guard lock(mu_);
  TimePoint cutoff = clock_.now() - kJobsKept;
  std::erase_if(jobs_, [cutoff](const auto& entry) {
    TimePoint done = entry.second->done;
    return done != TimePoint::min() && done < cutoff;
  });
}

}  // namespace eqo::gateway::api
