/*
 * Builds status texts: a count of 3 gives "ok (3)", an error gives "error: " and its message.
 */
#include <fmt/format.h>

#include "find/search.hpp"

namespace eqo::find {

std::string okStatus(std::size_t count) {
  return fmt::format("ok ({})", count);
}

std::string errorStatus(const Error& error) {
  return "error: " + error.message();
}

}  // namespace eqo::find
