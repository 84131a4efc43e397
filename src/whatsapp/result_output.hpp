#pragma once

#include <ostream>
#include <string_view>

namespace eqo::whatsapp {

// Prints an answer: JSON re-indented by two spaces with a final newline, or,
// when the bytes are not JSON, the bytes exactly as they came.
void writeResult(std::ostream& out, std::string_view bytes);

}  // namespace eqo::whatsapp
