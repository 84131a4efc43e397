/*
 * Reads one line of wacli output as a JSON event and extracts its name and pairing code.
 */
#include "identity/wacli_events.hpp"

#include <nlohmann/json.hpp>

#include "util/json_member.hpp"

namespace eqo::identity {
namespace {

std::string textMember(const nlohmann::json& object, const char* key) {
  return optionalMember<std::string>(object, key).value_or(std::nullopt).value_or("");
}

}  // namespace

WacliEvent parseWacliEvent(const std::string& line) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so returns the default event.
  auto event = nlohmann::json::parse(line, nullptr, false);
  if (!event.is_object()) return {};
  WacliEvent parsed{true, textMember(event, "event"), ""};
  if (auto data = event.find("data"); data != event.end() && data->is_object()) {
    parsed.pairCode = textMember(*data, "code");
  }
  return parsed;
}

}  // namespace eqo::identity
