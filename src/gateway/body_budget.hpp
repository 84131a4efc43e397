#pragma once

#include <cstddef>

namespace eqo::gateway {

// The bytes of request bodies that all connections together may hold in
// memory at once. Bodies are reserved when their header arrives (or as a
// chunked body grows) and released when the request has been answered, so
// that many clients sending large bodies at once cannot exhaust memory. Used
// on the event loop only.
class BodyBudget {
 public:
  // Bodies this small are always admitted: the connection limit bounds them.
  static constexpr std::size_t kFreeBody = 64 * 1024;
  static constexpr std::size_t kDefaultTotal = 64 * 1024 * 1024;

  explicit BodyBudget(std::size_t total = kDefaultTotal) : total_(total) {}

  // Takes `bytes` from the budget; false (and nothing taken) when they do not
  // fit. A body larger than the whole budget (a route may allow more) is
  // admitted while no other is in flight, so memory stays bounded by the
  // budget or by the largest single body a route accepts.
  bool reserve(std::size_t bytes) {
    if (used_ > 0 && (used_ > total_ || bytes > total_ - used_)) return false;
    used_ += bytes;
    return true;
  }
  void release(std::size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  std::size_t used() const { return used_; }

 private:
  std::size_t total_;
  std::size_t used_ = 0;
};

}  // namespace eqo::gateway
