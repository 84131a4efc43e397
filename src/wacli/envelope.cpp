#include "wacli/envelope.hpp"

namespace eqo::wacli {

Answer readAnswer(std::string_view out) {
  Json envelope = Json::parse(out, nullptr, false);
  if (!envelope.is_object()) return {};
  auto success = envelope.find("success");
  if (success != envelope.end() && success->is_boolean() && success->get<bool>()) {
    auto data = envelope.find("data");
    return {data == envelope.end() ? Json(nullptr) : *data, std::nullopt};
  }
  auto error = envelope.find("error");
  if (error != envelope.end() && error->is_string() && !error->get<std::string>().empty()) {
    return {std::nullopt, error->get<std::string>()};
  }
  return {};
}

std::optional<nlohmann::json> readData(std::string_view out) {
  using nlohmann::json;
  json doc = json::parse(out, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) return json::object();
  if (!data->is_object()) return std::nullopt;
  return *data;
}

Result<Json> decodeEnvelope(const proc::Completed& run) {
  Answer answer = readAnswer(run.out);
  if (answer.data) return std::move(*answer.data);
  if (answer.error) return fail(Error(std::move(*answer.error)));
  if (run.error) return fail(*run.error);
  return fail(Error(kErrUnreadable));
}

}  // namespace eqo::wacli
