/*
 * Checks flag values and words the refusals, quoting the text as the user typed it.
 */
#include "cli/core/flag_values.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo::cli {

std::string badDurationText(std::string_view text) {
  return fmt::format("{} is not a duration: give a number and a unit, such as 500ms, 10s or 1m",
                     quote(std::string(text)));
}

CLI::Validator portNumber() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // all_of is true for an empty range, so the empty string is refused separately. Signs and
        // blanks fail too: "+80" is not accepted.
        bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
        if (digits) return "";
        return fmt::format("{} is not a port number", quote(text));
      },
      "");
}

}  // namespace eqo::cli
