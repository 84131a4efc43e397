#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eqo::cli {

// `eqo help exit-codes`: what each exit status means and who uses it.
std::string exitCodesHelp();
// Its line in the root help.
std::string exitCodesSummary();

// The text of a help topic that is not a command, if `name` is one.
std::optional<std::string> helpTopic(std::string_view name);

}  // namespace eqo::cli
