#pragma once

#include <optional>
#include <string>

#include "contacts/accounts.hpp"
#include "util/json_output.hpp"

namespace eqo::contacts {

// The `data` of a `wacli --json` answer: taken when `success` is true; a
// false `success` with an `error` fails with that text, else a failed run
// with its own error; anything else is unreadable (nullopt).
struct WacliAnswer {
  std::optional<Json> data;
  std::optional<Error> error;  // set when the run or wacli failed
};
WacliAnswer decodeWacli(const ToolOutput& output);

}  // namespace eqo::contacts
