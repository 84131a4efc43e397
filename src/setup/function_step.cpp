#include "setup/function_step.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::setup {

Error toolFailure(std::string_view what, const Error& failure, std::string_view stderrText) {
  return Error::withCause(
      fmt::format("{}: {} ({})", what, failure.message(), singleLine(trimSpace(stderrText))),
      failure);
}

}  // namespace eqo::setup
