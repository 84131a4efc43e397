/*
 * Sets a request's body and appends the matching Content-Type, leaving headers already in the
 * list.
 */
#include "net/request_body.hpp"

#include "net/url.hpp"

namespace eqo::net {

void setFormBody(Request& request, const std::map<std::string, std::string>& fields) {
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = encodeQuery(fields);
}

void setJSONBody(Request& request, const Json& value) {
  request.headers.emplace_back("Content-Type", "application/json");
  // Invalid UTF-8 is replaced; the default handler would throw.
  request.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace eqo::net
