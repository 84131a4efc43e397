/*
 * Carries cancellation and deadlines down a tree of contexts. Whatever ends a context goes through
 * finish(), where the first reason wins, the registered callbacks run and the waiters wake after
 * them. A child hangs on its parent by such a callback, so an end travels downwards only.
 * Deadlines are served by one shared timer thread, which holds contexts weakly and so keeps none
 * alive.
 */
#include "util/context.hpp"

#include <vector>

namespace eqo {
namespace {

// Ends contexts whose deadline has passed: one thread for every deadline of
// the process, so that many requests with a time limit do not start a thread
// each.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer timer;
    return timer;
  }

  // The thread starts with the first deadline. The id keeps keys apart when two contexts share a
  // time point, and the notification makes the loop look again in case the new entry is due
  // earliest.
  std::uint64_t schedule(Context::Clock::time_point at, std::weak_ptr<Context> context) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    auto id = nextId_++;
    entries_.emplace(std::make_pair(at, id), std::move(context));
    changed_.notify_one();
    return id;
  }

  // Does nothing when the entry has fired already. The loop needs no wake-up: it wakes at the old
  // time at the latest and looks at the entries afresh.
  void cancel(Context::Clock::time_point at, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::make_pair(at, id));
  }

  ~DeadlineTimer() {
    {
      // Set under the lock, so the loop cannot test the flag, miss the change and then go to
      // sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Key = std::pair<Context::Clock::time_point, std::uint64_t>;

  DeadlineTimer() = default;

  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (entries_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A copy: the entry may be erased while the wait has the lock released.
      const Context::Clock::time_point when = first->first.first;
      if (Context::Clock::now() < when) {
        // Returns at the deadline, on a notification or for no reason, so the loop starts over and
        // picks the first entry again.
        changed_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<Context> due = std::move(first->second);
      entries_.erase(first);
      // Expiring runs callbacks, and dropping the last reference runs ~Context; both may come back
      // to schedule() or cancel(), which take this mutex.
      lock.unlock();
      if (auto context = due.lock()) context->expire();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // Ordered by time, then id, so begin() is the next one due.
  std::map<Key, std::weak_ptr<Context>> entries_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

Context::Subscription::Subscription(Subscription&& other) noexcept
    : context_(std::move(other.context_)), id_(std::exchange(other.id_, 0)) {}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Drops the callback held so far; overwriting the id would leave it registered with no way to
    // remove it.
    reset();
    context_ = std::move(other.context_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// An id of 0 marks an empty subscription, so a second reset, or one after a move, does nothing. A
// context that is already gone needs no removal.
void Context::Subscription::reset() {
  if (id_ == 0) return;
  if (auto context = context_.lock()) context->removeCallback(id_);
  id_ = 0;
  context_.reset();
}

ContextPtr Context::background() {
  return std::make_shared<Context>(Tag{});
}

ContextPtr Context::background(std::function<void()> onFirstWatch) {
  auto context = std::make_shared<Context>(Tag{});
  context->onFirstWatch_ = std::move(onFirstWatch);
  return context;
}

// Reached through onDone(), wait() and waitFor(), and so also when a child is derived. Asking
// done() or err() does not trigger it.
void Context::watched() const {
  if (onFirstWatch_) std::call_once(watchedOnce_, onFirstWatch_);
}

ContextPtr Context::withCancel(const ContextPtr& parent) {
  return derive(parent, std::nullopt);
}

ContextPtr Context::withTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

ContextPtr Context::withDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  return derive(parent, deadline);
}

ContextPtr Context::derive(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<Context>(Tag{});
  child->parent_ = parent;
  child->deadline_ = parent->deadline_;
  // A child can shorten the limit but not extend it: under a parent with 5 seconds left, asking
  // for 10 keeps the 5.
  if (deadline && (!child->deadline_ || *deadline < *child->deadline_)) child->deadline_ = deadline;

  std::weak_ptr<Context> weak = child;
  // If the parent has ended, this runs the callback at once and the child is finished before it is
  // returned. The child is captured weakly so that the parent does not keep it alive; a shared
  // pointer to the parent, stored in the parent's own callbacks, would be a cycle.
  child->parentSubscription_ = parent->onDone([weak, parent = parent.get()] {
    if (auto c = weak.lock()) {
      auto reason = parent->err();
      c->finish(reason && reason->is(kErrDeadlineExceeded) ? kErrDeadlineExceeded : kErrCanceled);
    }
  });
  // A limit later than the parent's gets no timer, since the parent's end arrives through the
  // callback above.
  if (deadline && deadline == child->deadline_) {
    // A deadline that has passed already ends the context here: no timer
    // would ever fire for it, and its waiters would wait for good.
    if (Clock::now() >= *deadline) {
      child->expire();
    } else if (!child->done()) {
      child->timerId_ = DeadlineTimer::instance().schedule(*deadline, child);
    }
  }
  return child;
}

Context::~Context() {
  parentSubscription_.reset();
  // The timer key is rebuilt from `deadline_`, which works because a timer is set only when its
  // time equals that member.
  if (timerId_ != 0) DeadlineTimer::instance().cancel(*deadline_, timerId_);
}

void Context::expire() {
  finish(kErrDeadlineExceeded);
}

void Context::cancel() {
  finish(kErrCanceled);
}

// Keeps the address of `reason`, which must outlive the context. A second call returns at once,
// possibly while the first is still running callbacks.
void Context::finish(const Sentinel& reason) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (reason_ != nullptr) return;
    reason_ = &reason;
    callbacks.swap(callbacks_);
  }
  {
    // Callbacks run without `mutex_`, so they may query this context or subscribe to it. Holding
    // `runMutex_` meanwhile gives removeCallback() something to wait on.
    std::lock_guard run(runMutex_);
    {
      std::lock_guard lock(mutex_);
      runner_ = std::this_thread::get_id();
    }
    for (auto& entry : callbacks) entry.second();
    std::lock_guard lock(mutex_);
    runner_ = {};
    finished_ = true;
  }
  // Waiters wake after the callbacks have run.
  changed_.notify_all();
}

// A passed deadline counts even if the timer has not fired yet, so this can be true before the
// callbacks have run. err() applies the same rule.
bool Context::done() const {
  std::lock_guard lock(mutex_);
  if (reason_ != nullptr) return true;
  return deadline_ && Clock::now() >= *deadline_;
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(mutex_);
  if (reason_ != nullptr) return Error(*reason_);
  if (deadline_ && Clock::now() >= *deadline_) return Error(kErrDeadlineExceeded);
  return std::nullopt;
}

// No value means no limit; a passed deadline gives zero, not a negative time. No lock is needed,
// as derive() sets `deadline_` before it shares the child.
std::optional<Context::Clock::duration> Context::remaining() const {
  if (!deadline_) return std::nullopt;
  auto left = *deadline_ - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

Context::Subscription Context::onDone(std::function<void()> callback) {
  watched();
  {
    std::lock_guard lock(mutex_);
    if (reason_ == nullptr) {
      auto id = nextId_++;
      callbacks_.emplace(id, std::move(callback));
      return Subscription(weak_from_this(), id);
    }
  }
  // The context has ended already: the callback runs on the caller's thread, outside the lock, and
  // there is nothing left to unsubscribe.
  callback();
  return {};
}

void Context::removeCallback(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (callbacks_.erase(id) > 0) return;
  // Already taken by finish(): wait unless that callback is running on this
  // very thread (a callback that drops its own subscription).
  if (runner_ == std::this_thread::get_id()) return;
  // finish() needs `mutex_` again to complete, so holding it while waiting for `runMutex_` would
  // deadlock.
  lock.unlock();
  std::lock_guard wait(runMutex_);
}

// True when the context finished, callbacks included; false when the time ran out first.
bool Context::waitFor(Clock::duration timeout) const {
  watched();
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

// Must not be called from one of this context's own callbacks: `finished_` is set only after they
// have all returned.
void Context::wait() const {
  watched();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_; });
}

}  // namespace eqo
