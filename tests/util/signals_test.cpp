#include "util/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

namespace eqo {
namespace {

using namespace std::chrono_literals;

long threadCount() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

// As the entry point wires it: the reading thread starts with the first wait
// on the root context, and a signal sent before that still cancels.
TEST(SignalCanceller, SigintAndSigtermCancelOnceSomethingWaits) {
  for (int signal : {SIGINT, SIGTERM}) {
    SignalCanceller* canceller = nullptr;
    auto root = Context::background([&canceller] { canceller->start(); });
    {
      const long before = threadCount();
      SignalCanceller signals(root);
      canceller = &signals;
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      EXPECT_EQ(threadCount(), before) << "no thread before anything waits";
      EXPECT_FALSE(root->done());
      EXPECT_TRUE(root->waitFor(5s)) << signal;
      EXPECT_TRUE(root->err()->is(kErrCanceled));
    }
  }
}

}  // namespace
}  // namespace eqo
