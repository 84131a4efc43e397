#pragma once

#include <chrono>
#include <thread>

namespace eqo::testing {

// Whether `pred` becomes true within `limit`, asking every few milliseconds:
// for conditions another process or thread brings about.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace eqo::testing
