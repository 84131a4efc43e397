/*
 * Exercises contexts as a tree: cancellation and deadlines pass from a context to those derived
 * from it and show up in done(), err(), waits and callbacks. Each test starts from
 * Context::background() and derives what it needs. What onDone returns has to be kept in a
 * variable, because dropping it withdraws the callback. Limits such as 2s or 5s only bound a
 * failing run; a passing one returns as soon as the context ends.
 */
#include "util/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace eqo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto root = Context::background();
  auto child = Context::withCancel(root);
  // An hour is far longer than the test runs, so only the cancellation coming down through child
  // can end this context.
  auto grandchild = Context::withTimeout(child, 1h);
  std::atomic<int> calls{0};
  auto subscription = grandchild->onDone([&] { ++calls; });

  root->cancel();
  EXPECT_TRUE(grandchild->done());
  EXPECT_TRUE(grandchild->err()->is(kErrCanceled));
  EXPECT_EQ(calls, 1);
  // A second cancel changes nothing: the callback count stays at 1.
  root->cancel();
  EXPECT_EQ(calls, 1);
}

// Deadlines share one timer: each fires in its own order, and contexts that
// go away first leave nothing behind that could fire.
TEST(Context, ManyDeadlinesFireInOrderOnTheSharedTimer) {
  auto root = Context::background();
  std::vector<ContextPtr> contexts;
  std::vector<Context::Subscription> subscriptions;
  std::mutex mutex;
  std::vector<int> fired;
  // Taken once, so the deadlines lie exactly 5 ms apart however slowly the loop runs. Context 0 is
  // due at base + 95 ms and context 19 at base: firing order is the reverse of creation order, and
  // a timer that merely kept insertion order would fail.
  const auto base = Context::Clock::now() + 30ms;
  for (int i = 0; i < 20; ++i) {
    contexts.push_back(Context::withDeadline(root, base + (19 - i) * 5ms));
    subscriptions.push_back(contexts.back()->onDone([&, i] {
      std::lock_guard lock(mutex);
      fired.push_back(i);
    }));
  }
  for (int i = 0; i < 10; ++i) Context::withTimeout(root, 10ms);  // dropped at once
  for (const auto& context : contexts) context->wait();
  for (const auto& context : contexts) EXPECT_TRUE(context->err()->is(kErrDeadlineExceeded));
  // Callbacks fill the list under this mutex. Reading it straight after the waits also expects a
  // context's callbacks to have run by the time wait() returns.
  std::lock_guard lock(mutex);
  std::vector<int> expected;
  for (int i = 19; i >= 0; --i) expected.push_back(i);
  EXPECT_EQ(fired, expected);
}

// Under load a deadline can pass before its context is even made: it still
// ends, and whoever waits on it wakes.
TEST(Context, ADeadlineInThePastEndsTheContextAtOnce) {
  auto root = Context::background();
  for (auto deadline : {Context::Clock::now() - 1ms, Context::Clock::now()}) {
    auto late = Context::withDeadline(root, deadline);
    std::atomic<bool> fired{false};
    auto subscription = late->onDone([&] { fired = true; });
    EXPECT_TRUE(late->waitFor(2s));
    EXPECT_TRUE(fired);
    EXPECT_TRUE(late->err()->is(kErrDeadlineExceeded));
    // A context derived from an ended one is itself ended, so its waiters wake too.
    EXPECT_TRUE(Context::withCancel(late)->waitFor(2s));
  }
}

// Cancellation travels only downwards: the parent is not done and has no error.
TEST(Context, CancellingAChildLeavesTheParentRunning) {
  auto root = Context::background();
  auto child = Context::withCancel(root);
  child->cancel();
  EXPECT_TRUE(child->done());
  EXPECT_FALSE(root->done());
  EXPECT_FALSE(root->err());
}

TEST(Context, DeadlineFiresCallbackAndReportsDeadlineExceeded) {
  auto root = Context::background();
  auto timed = Context::withTimeout(root, 20ms);
  std::atomic<bool> fired{false};
  auto subscription = timed->onDone([&] { fired = true; });
  EXPECT_TRUE(timed->waitFor(5s));
  EXPECT_TRUE(fired);
  EXPECT_TRUE(timed->err()->is(kErrDeadlineExceeded));
  // Deriving from an expired context takes over its reason, so the error is the deadline and not a
  // cancellation.
  auto derived = Context::withCancel(timed);
  EXPECT_TRUE(derived->err()->is(kErrDeadlineExceeded));
}

TEST(Context, ChildDeadlineNeverOutlivesParent) {
  auto root = Context::background();
  auto parent = Context::withTimeout(root, 1s);
  // The child asks for an hour but gets the earlier of the two deadlines, so at most the parent's
  // 1s remains.
  auto child = Context::withTimeout(parent, 1h);
  ASSERT_TRUE(child->remaining());
  EXPECT_LE(*child->remaining(), 1s);
}

TEST(Context, DroppedSubscriptionIsNotCalled) {
  auto root = Context::background();
  bool called = false;
  {
    // The subscription dies with this block, before the cancel below.
    auto subscription = root->onDone([&] { called = true; });
  }
  root->cancel();
  EXPECT_FALSE(called);
}

TEST(Context, CallbackOnDoneContextRunsAtOnce) {
  auto root = Context::background();
  root->cancel();
  bool called = false;
  auto subscription = root->onDone([&] { called = true; });
  EXPECT_TRUE(called);
}

// Asking done() or err() does not count as listening, so the hook has not run after them. Each
// case then listens twice, and the count must stop at 1.
TEST(Context, FirstWatchHookRunsOnceWhenSomethingListens) {
  struct Case {
    const char* name;
    std::function<void(const ContextPtr&)> listen;
  } cases[] = {
      {"subscription", [](const ContextPtr& c) { auto s = c->onDone([] {}); }},
      {"derived context", [](const ContextPtr& c) { Context::withCancel(c); }},
      {"bounded wait", [](const ContextPtr& c) { c->waitFor(1ms); }},
  };
  for (const auto& c : cases) {
    int runs = 0;
    auto root = Context::background([&runs] { ++runs; });
    EXPECT_FALSE(root->done());
    EXPECT_FALSE(root->err());
    EXPECT_EQ(runs, 0) << c.name;
    c.listen(root);
    c.listen(root);
    EXPECT_EQ(runs, 1) << c.name;
  }
}

}  // namespace
}  // namespace eqo
