#pragma once

#include <optional>
#include <string_view>

#include "util/clock.hpp"

namespace eqo::wacli {

// What a `wacli --json messages list` answer says about the session's
// health: how many messages, how many of them arrived without content, and
// when the newest one from someone else was sent.
struct MessageSummary {
  int total = 0;
  int empty = 0;
  std::optional<TimePoint> newestIncoming;
};

// nullopt when the answer does not read as a message list.
std::optional<MessageSummary> decodeMessageSummary(std::string_view out);

}  // namespace eqo::wacli
