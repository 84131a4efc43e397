#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace eqo::gateway {

// A request body kept on disk instead of in memory: an unnamed temporary
// file (created with mode 0600 and unlinked at once), gone when the last
// holder lets go.
class SpooledBody {
 public:
  static Result<std::shared_ptr<SpooledBody>> create();

  Result<> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }

  // Hands the body over from its start, in pieces of at most `piece` bytes;
  // stops at the first error. Safe from any thread once writing is done.
  Result<> read(const std::function<Result<>(std::string_view)>& each,
                std::size_t piece = 1024 * 1024) const;

  explicit SpooledBody(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace eqo::gateway
