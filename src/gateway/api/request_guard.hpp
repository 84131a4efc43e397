#pragma once

#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace eqo::gateway::api {

// Guards the API against DNS rebinding: a web page the user opens may make
// the browser send requests to the API under a host name of the page's
// choosing. Without a bearer token, a Host that is neither an IP literal nor
// `localhost` is refused ("bad host"); always, an Origin whose host and port
// differ from Host is refused ("bad origin").
Result<> checkHostAndOrigin(std::string_view host, const std::optional<std::string>& origin,
                            bool tokenRequired);

// Whether `authorization` is "Bearer " and the token, compared in constant
// time.
bool bearerMatches(std::string_view authorization, std::string_view token);

}  // namespace eqo::gateway::api
