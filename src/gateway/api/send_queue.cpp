#include "gateway/api/send_queue.hpp"

#include <boost/asio/post.hpp>

namespace eqo::gateway::api {
namespace {

constexpr auto kJobsKept = std::chrono::hours(24);

}  // namespace

SendQueue::SendQueue(const Clock& clock, std::chrono::nanoseconds gap, JobRunner runner,
                     JobFinished finished)
    : clock_(clock), gap_(gap), runner_(std::move(runner)), finished_(std::move(finished)) {}

SendQueue::~SendQueue() {
  // Jobs still waiting are lost, but not their files.
  dropWaiting();
}

Result<> SendQueue::enqueue(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    jobs_[job->id] = job;
    if (ch_.size() < kQueueCapacity) {
      ch_.push_back(job);
      if (where_) boost::asio::post(where_->loop, [this] { pump(); });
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
  // The mutation runs under mu_, so it must not call back into the queue.
  mutation(*job);
}

void SendQueue::start(QueueLoop where) {
  {
    std::lock_guard lock(mu_);
    where_.emplace(std::move(where));
  }
  gapTimer_.emplace(where_->loop);
  boost::asio::post(where_->loop, [this] { pump(); });
}

void SendQueue::stop() {
  stopped_ = true;
  if (gapTimer_) gapTimer_->cancel();
  dropWaiting();
}

void SendQueue::pump() {
  if (stopped_ || busy_ || waiting_) return;
  {
    std::lock_guard lock(mu_);
    if (ch_.empty()) return;
  }
  auto now = std::chrono::steady_clock::now();
  if (previousEnd_ && now < *previousEnd_ + gap_) {
    waiting_ = true;
    gapTimer_->expires_at(*previousEnd_ + gap_);
    gapTimer_->async_wait([this](const boost::system::error_code& ec) {
      waiting_ = false;
      if (!ec) pump();
    });
    return;
  }
  runNext();
}

void SendQueue::runNext() {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    job = ch_.front();
    ch_.pop_front();
    job->state = job->kind == kKindCreateGroup ? "creating" : "sending";
  }
  busy_ = true;
  where_->offload([this, job] { return runner_(job); },
                  [this, job](Result<> outcome) { onJobEnd(job, outcome); });
}

void SendQueue::onJobEnd(const std::shared_ptr<Job>& job, const Result<>& outcome) {
  busy_ = false;
  previousEnd_ = std::chrono::steady_clock::now();
  finish(job, outcome);
  if (finished_) finished_(*find(job->id));
  prune();
  pump();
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
    // Moved out under the lock and cleared, so it runs at most once and without holding mu_.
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
    // A job whose done is still TimePoint::min() stays, whatever its age.
    return done != TimePoint::min() && done < cutoff;
  });
}

void SendQueue::dropWaiting() {
  std::deque<std::shared_ptr<Job>> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(ch_);
  }
  for (const auto& job : waiting) {
    std::function<void()> cleanup;
    {
      std::lock_guard lock(mu_);
      cleanup = std::move(job->cleanup);
      job->cleanup = nullptr;
    }
    if (cleanup) cleanup();
  }
}

}  // namespace eqo::gateway::api
