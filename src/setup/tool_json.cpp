/*
 * Turns the JSON a tool prints into string maps limited to the requested keys. Both parse
 * functions parse without exceptions and hand each object to readRecord; a null gives an empty
 * result, while malformed text or a wrong type gives nullopt.
 */
#include "setup/tool_json.hpp"

namespace eqo::setup {

using nlohmann::json;

std::optional<Record> readRecord(const json& value, const std::vector<std::string>& keys) {
  if (value.is_null()) return Record{};
  if (!value.is_object()) return std::nullopt;
  Record record;
  for (const auto& key : keys) {
    auto it = value.find(key);
    // A skipped key gets no map entry: with keys a and b, {"a":"x","b":null} gives a map holding
    // just a.
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    record[key] = it->get<std::string>();
  }
  return record;
}

std::optional<Record> parseRecord(std::string_view text, const std::vector<std::string>& keys) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return readRecord(value, keys);
}

std::optional<std::vector<Record>> parseRecords(std::string_view text,
                                                const std::vector<std::string>& keys) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  std::vector<Record> records;
  if (value.is_null()) return records;
  if (!value.is_array()) return std::nullopt;
  for (const auto& item : value) {
    auto record = readRecord(item, keys);
    // One bad item rejects the whole list, so callers don't get a partial one.
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace eqo::setup
