#pragma once

#include <optional>
#include <string_view>

namespace eqo::gateway::api {

// The text of a member's value exactly as it was written in a JSON object
// (`1.50` stays `1.50`, a 30-digit integer keeps every digit), without the
// blanks around it. With repeated keys the last one counts, as when parsing.
// `objectText` must be a JSON object that parses; nullopt when the key is
// absent.
std::optional<std::string_view> rawMember(std::string_view objectText, std::string_view key);

}  // namespace eqo::gateway::api
