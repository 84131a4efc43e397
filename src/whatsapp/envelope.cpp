/*
 * Turns one run into its data or a single error, preferring what the output says over the run's
 * own failure.
 */
#include "whatsapp/envelope.hpp"

namespace eqo::whatsapp {

Result<Json> decodeEnvelope(const ToolRun& run) {
  // With exceptions off, broken JSON gives a non-object and falls through to the run's error.
  Json envelope = Json::parse(run.out, nullptr, false);
  if (envelope.is_object()) {
    auto success = envelope.find("success");
    if (success != envelope.end() && success->is_boolean() && success->get<bool>()) {
      auto data = envelope.find("data");
      return data == envelope.end() ? Json() : *data;
    }
    auto error = envelope.find("error");
    if (error != envelope.end() && error->is_string() && !error->get<std::string>().empty()) {
      return fail(Error(error->get<std::string>()));
    }
  }
  if (run.error) return fail(*run.error);
  return failf("unreadable output");
}

}  // namespace eqo::whatsapp
