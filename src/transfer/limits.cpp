#include "transfer/limits.hpp"

#include <fmt/format.h>

namespace eqo::transfer {

std::string sentTooMuch(std::string_view who, std::size_t limit, std::string_view what) {
  return fmt::format("{} sent more than {} MiB: not {}", who, limit / kMiB, what);
}

}  // namespace eqo::transfer
