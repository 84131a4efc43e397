#pragma once

#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/json_output.hpp"

namespace eqo::whatsapp {

// What one wacli run left behind: its standard output, and why it failed
// when it did.
struct ToolRun {
  std::string out;
  std::optional<Error> error;
};

// Reads wacli's --json answer ({"success", "data", "error"}): `data` when it
// succeeded; otherwise its error text, else the run's failure, else
// "unreadable output".
Result<Json> decodeEnvelope(const ToolRun& run);

}  // namespace eqo::whatsapp
