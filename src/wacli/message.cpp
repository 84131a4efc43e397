#include "wacli/message.hpp"

#include "util/rfc3339.hpp"
#include "wacli/group_api_types.hpp"

namespace eqo::wacli {

std::optional<MessageRef> readMessageRef(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = textMember(value, "MsgID");
  auto stamp = textMember(value, "Timestamp");
  if (!id || !stamp) return std::nullopt;
  if (stamp->empty()) return MessageRef{*id, kZeroTime};
  auto at = parseRFC3339(*stamp);
  if (!at) return std::nullopt;
  if (formatsAsZeroTime(*at)) return MessageRef{*id, kZeroTime};
  return MessageRef{*id, *at};
}

}  // namespace eqo::wacli
