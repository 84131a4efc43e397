#include "wacli/chat.hpp"

#include "util/json_fields.hpp"

namespace eqo::wacli {

Chat readChat(const Json& value) {
  return Chat{.jid = textAt(value, {"jid"}),
              .name = textAt(value, {"name"}),
              .group = textAt(value, {"kind"}) == "group"};
}

}  // namespace eqo::wacli
