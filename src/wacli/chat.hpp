#pragma once

#include <string>

#include "util/json_output.hpp"

namespace eqo::wacli {

// A chat as `wacli chats list` gives it.
struct Chat {
  std::string jid;
  std::string name;
  bool group = false;  // its kind is "group"
};

// Members that are absent or not text read as empty.
Chat readChat(const Json& value);

}  // namespace eqo::wacli
