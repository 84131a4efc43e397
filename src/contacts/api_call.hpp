#pragma once

#include <string>

#include "contacts/accounts.hpp"
#include "provider/authorized_call.hpp"

namespace eqo::contacts {

// Sends `request` as the OAuth login `handle` through `call`. The final
// response's body is collected into `body`, also when the request failed.
// A failure reads as the same request made with `eqo call` would report it
// ("eqo call: server error 503 (server error)"), which is what the contact
// notes and the search's per-source statuses show.
Result<> callAuthorized(const ContextPtr& context, provider::AuthorizedCall& call,
                        const std::string& handle, const ApiRequest& request, std::string& body);

}  // namespace eqo::contacts
