#pragma once

#include <string>

namespace eqo::identity {

// One line that `wacli --events` writes to standard error.
struct WacliEvent {
  bool isJson = false;   // a JSON object; other lines are wacli's plain messages
  std::string kind;      // the "event" member, e.g. "pair_code"
  std::string pairCode;  // data.code of a pair_code event
};

WacliEvent parseWacliEvent(const std::string& line);

}  // namespace eqo::identity
