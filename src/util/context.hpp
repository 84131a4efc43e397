#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "util/error.hpp"

namespace eqo {

inline constexpr Sentinel kErrCanceled{"context canceled"};
inline constexpr Sentinel kErrDeadlineExceeded{"context deadline exceeded"};

class Context;
using ContextPtr = std::shared_ptr<Context>;

// Cancellation and deadlines for one operation tree. A context is done when it
// is cancelled, when its deadline passes, or when its parent is done.
// Thread-safe; share it through ContextPtr. Deadlines of all contexts share
// one timer thread, started with the first deadline.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // Unregisters its callback when destroyed. If the callback is running on
  // another thread at that moment, waits for it to finish.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class Context;
    Subscription(std::weak_ptr<Context> context, std::uint64_t id)
        : context_(std::move(context)), id_(id) {}
    std::weak_ptr<Context> context_;
    std::uint64_t id_ = 0;
  };

  static ContextPtr background();
  // A root context that runs `onFirstWatch` once, the first time anything
  // subscribes to it or waits on it, directly or through a derived context:
  // for work that matters only while someone listens (turning signals into
  // cancellation), so that a command which never waits does not pay for it.
  static ContextPtr background(std::function<void()> onFirstWatch);
  static ContextPtr withCancel(const ContextPtr& parent);
  static ContextPtr withTimeout(const ContextPtr& parent, Clock::duration timeout);
  static ContextPtr withDeadline(const ContextPtr& parent, Clock::time_point deadline);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void cancel();
  // Ends the context as a passed deadline does; called by the deadline timer.
  void expire();
  bool done() const;
  // kErrCanceled or kErrDeadlineExceeded once done.
  std::optional<Error> err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Time left until the deadline; nullopt without one.
  std::optional<Clock::duration> remaining() const;

  // Runs `callback` once when the context becomes done (at once, on this
  // thread, when it already is). Keep the subscription alive as long as the
  // callback may run.
  [[nodiscard]] Subscription onDone(std::function<void()> callback);

  // Waits until done (and its callbacks have run) or until `timeout` passes;
  // true when done.
  bool waitFor(Clock::duration timeout) const;
  void wait() const;

 private:
  struct Tag {};

 public:
  explicit Context(Tag) {}

 private:
  static ContextPtr derive(const ContextPtr& parent, std::optional<Clock::time_point> deadline);
  void finish(const Sentinel& reason);
  void removeCallback(std::uint64_t id);
  void watched() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const Sentinel* reason_ = nullptr;
  bool finished_ = false;  // callbacks have run
  std::optional<Clock::time_point> deadline_;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t nextId_ = 1;
  std::thread::id runner_;
  std::mutex runMutex_;
  ContextPtr parent_;
  Subscription parentSubscription_;
  // Set while the shared deadline timer holds an entry for this context.
  std::uint64_t timerId_ = 0;
  std::function<void()> onFirstWatch_;
  mutable std::once_flag watchedOnce_;
};

}  // namespace eqo
