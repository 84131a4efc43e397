#pragma once

#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace eqo::cli {

// What a flag says about a duration it cannot read, with examples of the
// accepted form: "\"5\" is not a duration: …".
std::string badDurationText(std::string_view text);

// Accepts decimal digits only, so that --port abc is refused as "\"abc\" is
// not a port number" before it is converted; the range is checked by the
// command.
CLI::Validator portNumber();

}  // namespace eqo::cli
