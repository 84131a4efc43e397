#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo {

// The class of a failure, carried by the error that a command reports. The
// command layer alone turns it into an exit status and a "(… error)" suffix.
enum class FailureClass { User, Auth, Network, Throttled, Server };

// The class as messages name it at their end: "user error", "auth error",
// "network error", "throttled", "server error".
std::string_view classSuffix(FailureClass failureClass);

// A command error: its message is what the user sees, its class decides the
// exit status. The class stays visible through any amount of wrapping.
Error classifiedError(FailureClass failureClass, std::string message);

// The first command error in the chain of `error`, if any.
const Error* commandErrorOf(const Error& error);

// The class of `error` itself when it is a command error.
std::optional<FailureClass> failureClassOf(const Error& error);

}  // namespace eqo
