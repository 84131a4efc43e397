#pragma once

#include <map>
#include <string>

#include "net/http_client.hpp"
#include "util/json_output.hpp"

namespace eqo::net {

// Sets an application/x-www-form-urlencoded body (keys in ascending order)
// and its Content-Type header.
void setFormBody(Request& request, const std::map<std::string, std::string>& fields);

// Sets a compact JSON body and the Content-Type application/json.
void setJSONBody(Request& request, const Json& value);

}  // namespace eqo::net
