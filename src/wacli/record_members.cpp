#include "wacli/record_members.hpp"

#include <string>

#include "util/json_member.hpp"
#include "util/rfc3339.hpp"

namespace eqo::wacli {

std::optional<TimePoint> timeMember(const nlohmann::json& object, const char* key) {
  auto text = memberOr<std::string>(object, key);
  if (text.empty()) return std::nullopt;
  auto parsed = parseRFC3339(text);
  if (!parsed) throw nlohmann::json::other_error::create(501, parsed.error().message(), nullptr);
  if (isZeroTime(*parsed) || formatsAsZeroTime(*parsed)) return std::nullopt;
  return *parsed;
}

}  // namespace eqo::wacli
