#include "util/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace eqo {
namespace {

using namespace std::chrono_literals;

TEST(SignalCanceller, SigintAndSigtermCancelInsteadOfKilling) {
  for (int signal : {SIGINT, SIGTERM}) {
    auto root = Context::background();
    {
      SignalCanceller canceller(root);
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      EXPECT_TRUE(root->waitFor(5s)) << signal;
      EXPECT_TRUE(root->err()->is(kErrCanceled));
    }
  }
}

}  // namespace
}  // namespace eqo
