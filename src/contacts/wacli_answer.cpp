/*
 * Reduces a tool run to data or an error, preferring what the JSON says over how the run ended.
 */
#include "contacts/wacli_answer.hpp"

namespace eqo::contacts {

WacliAnswer decodeWacli(const ToolOutput& output) {
  // With exceptions turned off, malformed output gives a discarded value, which is not an object
  // and falls through to the run's own error.
  Json doc = Json::parse(output.out, nullptr, false);
  if (doc.is_object()) {
    auto success = doc.find("success");
    if (success != doc.end() && success->is_boolean() && success->get<bool>()) {
      auto data = doc.find("data");
      return {data == doc.end() ? Json() : *data, std::nullopt};
    }
    auto error = doc.find("error");
    if (error != doc.end() && error->is_string() && !error->get<std::string>().empty()) {
      return {std::nullopt, Error(error->get<std::string>())};
    }
  }
  if (output.error) return {std::nullopt, output.error};
  return {};
}

}  // namespace eqo::contacts
