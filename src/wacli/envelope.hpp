#pragma once

#include <optional>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "proc/runner.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"

namespace eqo::wacli {

// What a `wacli --json` answer ({"success", "data", "error"}) says by itself.
// Neither member is set when the text is no such answer.
struct Answer {
  std::optional<Json> data;          // `success` is true; null when it has no `data`
  std::optional<std::string> error;  // `success` is not true and `error` is not empty
};
Answer readAnswer(std::string_view out);

// The `data` object of an answer from a run that exited 0, read the lenient
// way the probes read it: `success` is not looked at (the exit status said
// it), a missing or null `data` is an empty object; nullopt when the text is
// not JSON of that shape.
std::optional<nlohmann::json> readData(std::string_view out);

// A finished run that printed no answer and did not fail either.
inline constexpr Sentinel kErrUnreadable{"unreadable output"};

// The answer's `data`; otherwise wacli's own error text, else the run's
// failure, else kErrUnreadable.
Result<Json> decodeEnvelope(const proc::Completed& run);

}  // namespace eqo::wacli
