#pragma once

#include <optional>
#include <string>

#include "contacts/accounts.hpp"
#include "util/json_output.hpp"

namespace eqo::contacts {

// One API request as `handle` (30 s limit) whose answer is decoded as JSON.
// A failure carries the start of the response body, when there is one.
Result<Json> callJSON(const ContextPtr& context, Accounts& accounts, const std::string& handle,
                      const std::string& method, const std::string& url,
                      const std::optional<Json>& body = std::nullopt);

}  // namespace eqo::contacts
