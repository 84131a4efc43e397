#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "oauth/loopback_server.hpp"
#include "util/context.hpp"

namespace eqo::oauth {

// The redirect a pasted line holds: the whole address the browser ended on
// ("http://localhost:<port>/?code=…&state=…") or just its query, with or
// without the leading "?". Nullopt when the line carries neither a code nor
// an error. An error becomes "oauth error: <error>", as at the server.
std::optional<LoopbackServer::Callback> parsePastedRedirect(std::string_view line);

// Reads pasted lines from `fd` until the context is done or the input ends,
// and hands the first redirect whose state matches `expectedState`
// (compared in constant time) to `deliver`, then stops. A line that is no
// redirect, or whose state does not match (an old or mistyped address), is
// refused through `notice` with one line, and reading goes on.
void readPastedRedirects(const ContextPtr& context, int fd, std::string_view expectedState,
                         const std::function<void(LoopbackServer::Callback)>& deliver,
                         const std::function<void(std::string_view)>& notice);

}  // namespace eqo::oauth
