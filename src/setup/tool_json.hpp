#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace eqo::setup {

using Record = std::map<std::string, std::string>;

// Reads the text members `keys` of a JSON object the way a typed decoder
// does: unknown members are ignored, absent or null ones read as empty, and
// a member of another type (or a value that is not an object) fails.
std::optional<Record> readRecord(const nlohmann::json& value, const std::vector<std::string>& keys);

// The same over a tool's printed text holding one object.
std::optional<Record> parseRecord(std::string_view text, const std::vector<std::string>& keys);

// A printed JSON array of such objects; null reads as an empty list.
std::optional<std::vector<Record>> parseRecords(std::string_view text,
                                                const std::vector<std::string>& keys);

}  // namespace eqo::setup
