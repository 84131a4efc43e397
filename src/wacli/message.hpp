#pragma once

#include <optional>
#include <string>

#include "util/clock.hpp"
#include "util/json_output.hpp"

namespace eqo::wacli {

// A message as wacli lists or shows it, by its id and time.
struct MessageRef {
  std::string id;
  TimePoint at;  // kZeroTime when wacli gives none or the zero time
};

// nullopt when `value` is no message object or its members do not read.
std::optional<MessageRef> readMessageRef(const Json& value);

}  // namespace eqo::wacli
