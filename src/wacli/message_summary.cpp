#include "wacli/message_summary.hpp"

#include <string>

#include "util/json_member.hpp"
#include "wacli/envelope.hpp"
#include "wacli/record_members.hpp"

namespace eqo::wacli {

using nlohmann::json;

std::optional<MessageSummary> decodeMessageSummary(std::string_view out) {
  auto data = readData(out);
  if (!data) return std::nullopt;
  try {
    MessageSummary summary;
    json messages = memberOr<json>(*data, "messages", json::array());
    if (!messages.is_array()) return std::nullopt;
    for (const auto& m : messages) {
      ++summary.total;
      auto display = memberOr<std::string>(m, "DisplayText");
      if (memberOr<std::string>(m, "Text").empty() &&
          memberOr<std::string>(m, "MediaType").empty() &&
          (display.empty() || display == "(message)")) {
        ++summary.empty;
      }
      auto stamp = timeMember(m, "Timestamp");
      if (!memberOr<bool>(m, "FromMe") && stamp &&
          (!summary.newestIncoming || *stamp > *summary.newestIncoming)) {
        summary.newestIncoming = stamp;
      }
    }
    return summary;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace eqo::wacli
