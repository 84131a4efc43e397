#include "util/context.hpp"

#include <vector>

namespace eqo {

Context::Subscription::Subscription(Subscription&& other) noexcept
    : context_(std::move(other.context_)), id_(std::exchange(other.id_, 0)) {}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::move(other.context_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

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
  if (deadline && (!child->deadline_ || *deadline < *child->deadline_)) child->deadline_ = deadline;

  std::weak_ptr<Context> weak = child;
  child->parentSubscription_ = parent->onDone([weak, parent = parent.get()] {
    if (auto c = weak.lock()) {
      auto reason = parent->err();
      c->finish(reason && reason->is(kErrDeadlineExceeded) ? kErrDeadlineExceeded : kErrCanceled);
    }
  });
  if (deadline && deadline == child->deadline_ && !child->done()) {
    child->deadlineWatcher_ = std::thread([at = *deadline, raw = child.get()] {
      std::unique_lock lock(raw->mutex_);
      raw->changed_.wait_until(lock, at, [raw] { return raw->reason_ != nullptr; });
      bool expired = raw->reason_ == nullptr;
      lock.unlock();
      if (expired) raw->finish(kErrDeadlineExceeded);
    });
  }
  return child;
}

Context::~Context() {
  parentSubscription_.reset();
  if (deadlineWatcher_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      if (reason_ == nullptr) reason_ = &kErrCanceled;
    }
    changed_.notify_all();
    if (deadlineWatcher_.get_id() == std::this_thread::get_id()) {
      deadlineWatcher_.detach();
    } else {
      deadlineWatcher_.join();
    }
  }
}

void Context::cancel() {
  finish(kErrCanceled);
}

void Context::finish(const Sentinel& reason) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (reason_ != nullptr) return;
    reason_ = &reason;
    callbacks.swap(callbacks_);
  }
  {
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
  callback();
  return {};
}

void Context::removeCallback(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (callbacks_.erase(id) > 0) return;
  // Already taken by finish(): wait unless that callback is running on this
  // very thread (a callback that drops its own subscription).
  if (runner_ == std::this_thread::get_id()) return;
  lock.unlock();
  std::lock_guard wait(runMutex_);
}

bool Context::waitFor(Clock::duration timeout) const {
  watched();
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

void Context::wait() const {
  watched();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_; });
}

}  // namespace eqo
